// The command documents of the viewer link: record, query and write outputs
// recorded on the volume's index nodes.
#include "volume/errorstring.h"
#include "volume/pathguard.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/tooldata.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/viewerinterface.h"

#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace {

// The attributes every command element is read for.
struct CommandAttributes
{
    QString name;
    QString type;
    QString channel;
    QString index;
    AliasType alias;
    QString fileName;

    explicit CommandAttributes(const QXmlStreamAttributes& attributes)
        : name(attributes.value(QLatin1String("name")).toString())
        , type(attributes.value(QLatin1String("type")).toString())
        , channel(attributes.value(QLatin1String("channel")).toString())
        , index(attributes.value(QLatin1String("index")).toString())
        , alias(attributes.value(QLatin1String("toolType")).toInt(), attributes.value(QLatin1String("toolId")).toInt())
        , fileName(attributes.value(QLatin1String("filename")).toString())
    {
        if (channel.isEmpty())
            channel = QStringLiteral("*");
    }
};

// The node an "index" attribute names: a slice ("0001-0002"), a section, or
// else the volume's own node.
VolumeIndex* AddressedNode(Volume* volume, const QString& index)
{
    const qsizetype hyphen = index.indexOf(QLatin1Char('-'));
    Section* section = volume->FindSection(hyphen < 0 ? index : index.left(hyphen));
    if (section && hyphen >= 0)
        return section->GetSlice(section->IndexOfSliceName(index));
    return section;
}

// A recorded value: a tagged path, kept inside its directory, or plain text.
QVariant OutputValue(const QString& text)
{
    QString tag;
    if (!VolumeIndex::GetTag(tag, text))
        return text;
    PathGuard::CheckRelative(text.mid(tag.size()));
    return QVariant::fromValue(VorlPath{text});
}

// The file of a "writetofile" command, replaced only once its end element
// has been read.
class CommandFile
{
public:
    void Open(const QString& path)
    {
        file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Text))
            throw QStringLiteral("Could not write %1: %2").arg(path, file->errorString());
        writer.setDevice(file.get());
        writer.setAutoFormatting(true);
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("Vorl"));
    }

    bool IsOpen() const { return file != nullptr; }
    QXmlStreamWriter& Writer() { return writer; }

    void Close()
    {
        if (!file)
            return;
        writer.writeEndElement();
        writer.writeEndDocument();
        const std::unique_ptr<QSaveFile> done = std::move(file);
        writer.setDevice(nullptr);
        if (writer.hasError() || !done->commit())
            throw QStringLiteral("Could not write %1: %2").arg(done->fileName(), done->errorString());
    }

private:
    std::unique_ptr<QSaveFile> file;
    QXmlStreamWriter writer;
};

} // namespace

void ViewerInterface::ParseMessage(QXmlStreamReader& reader)
{
    Volume* volume = VolumeIndex::MainVolume();
    CommandFile output;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const QString element = reader.name().toString().toLower();
        if (token == QXmlStreamReader::EndElement && element == QLatin1String("writetofile")) {
            output.Close();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;

        const CommandAttributes command(reader.attributes());
        const bool known = element == QLatin1String("assign") || element == QLatin1String("append")
                           || element == QLatin1String("value") || element == QLatin1String("writetofile");
        if (!known)
            continue;
        const QDir root = volume->VolumeDir();
        VolumeIndex* node = AddressedNode(volume, command.index);
        if (!node)
            node = volume->volumeIndex;
        if (!node)
            throw ErrorString(volume, NO_VOLUME);
        node->EnsureLoaded();

        if (element == QLatin1String("assign") || element == QLatin1String("append")) {
            reader.readNext();
            ToolData output;
            output.value = OutputValue(reader.text().toString());
            output.type = command.type;
            output.name = command.name;
            node->RecordRun(command.alias, {{command.channel, {output}}});
        } else if (element == QLatin1String("value")) {
            if (!node->HasOutputs(command.alias, command.channel))
                continue;
            const QList<ToolData> outputs = node->GetOutputs(command.alias, command.channel, false);
            if (output.IsOpen()) {
                for (const ToolData& data : outputs)
                    data.WriteXml(output.Writer());
                continue;
            }
            QString reply;
            QXmlStreamWriter writer(&reply);
            for (const ToolData& data : outputs)
                data.WriteXml(writer);
            // Replies are 8-bit text for the viewers: what Latin-1 cannot
            // hold arrives as "?".
            SendMessage(QString::fromLatin1(reply.toLatin1()));
        } else {
            QString path = command.fileName;
            VolumeIndex::SubstitutePlaceholders(path, command.channel, node, QString());
            path = PathGuard::Confine(root, node->ResolvePath(path, command.channel, true));
            output.Open(path);
        }
    }
}
