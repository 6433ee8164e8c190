#include "stosfile.h"

#include "standinerror.h"
#include "standinio.h"

#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>

namespace {

// Uses ten significant digits in the shorter of fixed or exponent form, so 1234.5 prints as
// "1234.5".
QString FormatPair(double a, double b)
{
    return QString::number(a, 'g', 10) + ' ' + QString::number(b, 'g', 10);
}

class StosReader
{
public:
    StosReader(const QString& path, const QMap<QString, QString>& values) : path(path), values(values) {}

    QString Text(const QString& key) const
    {
        if (!values.contains(key))
            throw StandinError{EXIT_INPUT, QString("%1: key \"%2\" missing").arg(path, key)};
        return values.value(key);
    }

    QPointF Pair(const QString& key) const
    {
        const QStringList words = Text(key).split(' ', Qt::SkipEmptyParts);
        bool okA = false;
        bool okB = false;
        const QPointF pair(words.value(0).toDouble(&okA), words.value(1).toDouble(&okB));
        // Exactly two space-separated numbers are accepted: "10 20" passes, while "10" or "10 20
        // 30" fails.
        if (words.size() != 2 || !okA || !okB)
            throw StandinError{EXIT_INPUT, QString("%1: \"%2\" needs two numbers").arg(path, key)};
        return pair;
    }

private:
    QString path;
    QMap<QString, QString> values;
};

} // namespace

StosFile StosFile::Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw StandinError{EXIT_INPUT, QString("cannot read stos %1").arg(path)};
    QMap<QString, QString> values;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // Only the first colon splits the line, so a value that contains colons stays whole. Lines
        // without a colon, or starting with one, are skipped, and a repeated key keeps its last
        // value.
        const int colon = line.indexOf(':');
        if (colon > 0)
            values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }

    const StosReader reader(path, values);
    StosFile stos;
    if (reader.Text("stos_format_version") != "1")
        throw StandinError{EXIT_INPUT, QString("%1: unknown stos format version").arg(path)};
    // produced_by and cascaded may be absent; they then read as empty and false, and any cascaded
    // value other than "1" reads as false.
    stos.producedBy = values.value("produced_by");
    stos.controlInput = reader.Text("control_input");
    stos.movingInput = reader.Text("moving_input");
    const QPointF control = reader.Pair("control_extent");
    const QPointF moving = reader.Pair("moving_extent");
    stos.controlExtent = QSizeF(control.x(), control.y());
    stos.movingExtent = QSizeF(moving.x(), moving.y());
    stos.translation = reader.Pair("translation");
    stos.cascaded = values.value("cascaded") == "1";
    return stos;
}

void StosFile::Write(const QString& path) const
{
    StandinIo::MakeParentDir(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw StandinError{EXIT_OUTPUT, QString("cannot write stos %1: %2").arg(path, file.errorString())};
    QTextStream out(&file);
    out << "stos_format_version: 1\n"
        << "produced_by: " << producedBy << "\n"
        << "control_input: " << controlInput << "\n"
        << "moving_input: " << movingInput << "\n"
        << "control_extent: " << FormatPair(controlExtent.width(), controlExtent.height()) << "\n"
        << "moving_extent: " << FormatPair(movingExtent.width(), movingExtent.height()) << "\n"
        << "translation: " << FormatPair(translation.x(), translation.y()) << "\n"
        << "cascaded: " << (cascaded ? 1 : 0) << "\n";
    // The stream buffers its text, so it is flushed before its status is checked and the file
    // committed.
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        throw StandinError{EXIT_OUTPUT, QString("cannot write stos %1: %2").arg(path, file.errorString())};
}
