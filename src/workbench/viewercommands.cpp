// The command documents of the viewer link: record, query and write outputs
// recorded on the volume's index nodes.
#include "door/filedoor.h"
#include "door/pathguard.h"
#include "volume/errorstring.h"
#include "volume/ownfiles.h"
#include "volume/section.h"
#include "volume/slice.h"
#include "volume/tooldata.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/viewerinterface.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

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

// Whether the file at `path` is a document a viewer's command wrote, whose
// root is "Vorl"; what cannot be read as a regular file is none.
bool ViewerDocument(const QString& path)
{
    try {
        QXmlStreamReader reader(FileDoor::ReadAll(path));
        return reader.readNextStartElement() && reader.name().compare(QLatin1String("Vorl"), Qt::CaseInsensitive) == 0;
    } catch (const QString&) {
        return false;
    }
}

// Why the viewer's file may not replace what stands at the absolute `path`;
// empty when it may. It replaces nothing the program keeps (a volume, index
// or pipeline file) and nothing but a document of its own: a viewer pointing
// it at a node's raw image or output would take that file away, which only
// saves and tool runs write.
QString WriteRefusal(const Volume& volume, const QString& path)
{
    QString why = OwnFiles(volume).StoredFile(path);
    if (why.isEmpty() && FileDoor::EntryExists(path) && !ViewerDocument(path)) {
        why = QCoreApplication::translate("ViewerInterface", "%1 holds no document of a viewer")
                  .arg(QDir::toNativeSeparators(path));
    }
    if (why.isEmpty())
        return QString();
    return QCoreApplication::translate("ViewerInterface", "Could not write %1: ").arg(path) + why
           + QCoreApplication::translate("ViewerInterface",
                                         ".  A viewer's file replaces only an earlier file of a viewer.");
}

// The file of a "writetofile" command: the outputs gathered while the
// command runs are written through the file door once its end element has
// been read.
class CommandFile
{
public:
    void Open(const QDir& root, const QString& path)
    {
        this->root = root;
        this->path = path;
        outputs.clear();
        open = true;
    }

    bool IsOpen() const { return open; }
    void Add(const QList<ToolData>& more) { outputs += more; }

    void Close()
    {
        if (!open)
            return;
        open = false;
        FileDoor::WriteXml(root, path, QStringLiteral("Could not write %1: ").arg(path),
                           [this](QXmlStreamWriter& writer) {
                               writer.setAutoFormatting(true);
                               writer.writeStartDocument();
                               writer.writeStartElement(QStringLiteral("Vorl"));
                               for (const ToolData& data : std::as_const(outputs))
                                   data.WriteXml(writer);
                               writer.writeEndElement();
                               writer.writeEndDocument();
                           });
    }

private:
    QDir root;
    QString path;
    QList<ToolData> outputs;
    bool open = false;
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
                output.Add(outputs);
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
            // Refused here already, before the commands inside it run.
            const QString target = PathGuard::Confine(root, node->ResolvePath(path, command.channel, true));
            const QString refused = WriteRefusal(*volume, target);
            if (!refused.isEmpty())
                throw refused;
            output.Open(root, target);
        }
    }
}
