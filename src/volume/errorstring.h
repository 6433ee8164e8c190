#pragma once

#include <QString>

class QObject;

// The catalogue of the workbench's common failure texts. Callers fill the
// "%1"/"%2" placeholders with QString::arg and throw or report the result.
enum ErrorStringType {
    COPY_FAILED = 0,
    CREATE_DIR_FAILED = 1,
    INVALID_XML_SLICE = 2,
    NO_VOLUME = 3,
    TOOL_NOT_FOUND = 4,
    INVALID_SLICE = 5,
    FILE_NOT_FOUND = 6,
    DIR_NOT_FOUND = 7,
    OPEN_READ_FAILED = 8,
    OPEN_WRITE_FAILED = 9
};

// Returns the text of `code` with its placeholders unfilled; throws a QString
// for a code outside 0..9.
QString ErrorString(const QObject* context, int code);
