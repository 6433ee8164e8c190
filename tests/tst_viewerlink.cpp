/*
 * Tests the workbench's viewer link: the local socket server that viewers reach, the XML command
 * documents they send (assign, value, writetofile), the buffer that cuts a byte stream into
 * documents, the per-user server name and socket, and what a section or slice writes as a viewer
 * selection. Socket tests start the viewer-client program as a separate process with --send and
 * --until arguments and read its output through Finish, whose waiting lets the workbench answer
 * from this event loop. Other tests call ProcessMessage or ViewerMessageBuffer directly.
 * initTestCase gives the run its own server name through VORL_VIEWER_KEY and routes opened file
 * URLs to Opened; tests that change the key set it back.
 */
#include "hostilefixture.h"
#include "tools/outputinformation.h"
#include "volumefixture.h"
#include "workbench/settingsvalues.h"
#include "workbench/viewerinterface.h"
#include "workbench/viewermessagebuffer.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QSystemSemaphore>
#include <QThread>
#include "workbench/reportboundary.h"

#include <QTest>
#include <QXmlStreamWriter>

#include <limits>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

// The viewer link over a real local socket, with the viewer client program as
// the peer; the command documents; what a section or slice shows in a viewer.
class TestViewerLink : public QObject
{
    Q_OBJECT

public:
    // Receives the URLs the workbench asks the desktop to open.
    Q_INVOKABLE void Opened(const QUrl& url) { openedUrls.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void greetingIsFirstAndExact();
    void assignThenValueRepliesToEveryViewer();
    void writeToFileStaysInsideTheVolume_data();
    void writeToFileStaysInsideTheVolume();
    void writeToFileLeavesTheOutsideAlone_data();
    void writeToFileLeavesTheOutsideAlone();
    void writeToFileReplacesNoFileOfTheProgram_data();
    void writeToFileReplacesNoFileOfTheProgram();
    void valueReplyPassesThroughLatin1_data();
    void valueReplyPassesThroughLatin1();
    void documentSplitOverTwoWritesRunsOnce();
    void toolOutputSpanRunsItsCommand();
    void indexThatNamesNothingAddressesTheVolume();

    void messageBuffer_data();
    void messageBuffer();
    void messageBufferSplitAnywhere_data();
    void messageBufferSplitAnywhere();
    void messageBufferScansEachCharacterOnce();
    void unfinishedDocumentDroppedAtTheLimit_data();
    void unfinishedDocumentDroppedAtTheLimit();

    void serverNameCarriesTheUserId_data();
    void serverNameCarriesTheUserId();
    void socketIsForItsUserOnly();
    void secondInstanceDoesNotServe();
    void staleMarkerIsTakenOver();
    void takenSemaphoreDoesNotHoldStartUp_data();
    void takenSemaphoreDoesNotHoldStartUp();
    void failedListenGoesOnWithoutTheLink();

    void selectionOfARecordedOutput();
    void diskSearchListsChannelMosaicsLast();
    void viewSliceSendsTheViewerDocument();
    void imageSelectionsOpenOnlyImagesOfTheVolume();

private:
    // Starts the client; it runs until finished() (waited for by Finish).
    QProcess* StartClient(const QStringList& arguments);
    // Waits up to 15 seconds for the client to end, prints its error output when it exits nonzero,
    // and returns all it wrote to standard output.
    QByteArray Finish(QProcess* client);
    // The whole log file as text; empty when the file cannot be opened.
    QString Log() const;
    // An assign command for slice 0001-0002, tool type 3 and id 1, channel C01, type "mosaic",
    // name "Mosaic", with `text` as the value.
    QString Assign(const QString& text) const;
    // The matching value query, which makes the link reply with what Assign recorded.
    QString Value() const;

    std::unique_ptr<VolumeFixture> fixture;
    // Every client process started in the current test; cleanup kills, waits for and deletes each.
    QList<QProcess*> clients;
    // The second slice of the one section, 0001-0002, which Assign and Value address.
    Slice* slice = nullptr;
    // File URLs the workbench asked the desktop to open, collected through Opened instead of
    // opening anything.
    QList<QUrl> openedUrls;
    QString logPath;
};

void TestViewerLink::initTestCase()
{
    // A server name of this run alone.
    qputenv("VORL_VIEWER_KEY", QByteArray("vorl_tst_viewerlink_") + QByteArray::number(QCoreApplication::applicationPid()));
    // Every "file" URL opened through QDesktopServices now calls Opened on this object.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Opened");
}

void TestViewerLink::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestViewerLink::init()
{
    fixture = std::make_unique<VolumeFixture>();
    fixture->gui->Initialize();
    QVERIFY(fixture->volume->New(fixture->Root().absolutePath()));
    Section* section = fixture->volume->CreateSection(QString());
    fixture->volume->CreateSlice(section, QString());
    // Two slices are made so the one under test is 0001-0002, not the first of its section.
    slice = fixture->volume->CreateSlice(section, QString());
    QCOMPARE(slice->name, QStringLiteral("0001-0002"));
    logPath = fixture->Root().absoluteFilePath(QStringLiteral("log.txt"));
    // The link's log lines go to this file, which Log reads back.
    OutputInformation::Instance()->SetLogFile(logPath);
    openedUrls.clear();
    // A global that tests turn back on where they want the disk searched; cleanup restores it to
    // true.
    searchDiskForInput = false;
    Volume::currentChannel = QStringLiteral("C01");
}

void TestViewerLink::cleanup()
{
    // Clients are killed before the fixture goes, so none is still talking to a link that is being
    // torn down.
    for (QProcess* client : std::as_const(clients)) {
        client->kill();
        client->waitForFinished(5000);
        delete client;
    }
    clients.clear();
    fixture.reset();
    searchDiskForInput = true;
}

QProcess* TestViewerLink::StartClient(const QStringList& arguments)
{
    auto* client = new QProcess;
    clients.append(client);
    // VORL_TOOLS_DIR is a build-time macro naming the directory of the client program.
    client->start(QStringLiteral(VORL_TOOLS_DIR "/viewer-client"), arguments);
    return client;
}

QByteArray TestViewerLink::Finish(QProcess* client)
{
    // The workbench answers from this event loop.
    QSignalSpy finished(client, &QProcess::finished);
    // A client that has already exited needs no waiting; wait() would otherwise run the full 15
    // seconds.
    if (client->state() != QProcess::NotRunning)
        finished.wait(15000);
    if (client->exitCode() != 0)
        qWarning() << client->readAllStandardError();
    return client->readAllStandardOutput();
}

QString TestViewerLink::Log() const
{
    QFile file(logPath);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QString TestViewerLink::Assign(const QString& text) const
{
    return QStringLiteral(R"(<assign index="0001-0002" toolType="3" toolId="1" channel="C01" type="mosaic" name="Mosaic">%1</assign>)")
        .arg(text);
}

QString TestViewerLink::Value() const
{
    return QStringLiteral(R"(<value index="0001-0002" toolType="3" toolId="1" channel="C01"/>)");
}

void TestViewerLink::greetingIsFirstAndExact()
{
    QVERIFY(fixture->gui->viewerInterface.IsServing());
    QProcess* client = StartClient({});
    // The greeting must be the first and only bytes the client sees when it sends nothing.
    QCOMPARE(Finish(client), QByteArray("Connection success"));
    QCOMPARE(client->exitCode(), 0);
    QVERIFY(Log().contains(QStringLiteral("Viewer connection success.\n")));
    // Disconnection reaches the workbench later than the client's exit, hence the retrying checks.
    QTRY_VERIFY(Log().contains(QStringLiteral("Viewer disconnected from socket.\n")));
    QTRY_VERIFY(fixture->gui->viewerInterface.sockets.isEmpty());
}

void TestViewerLink::assignThenValueRepliesToEveryViewer()
{
    const QByteArray reply = R"(<Path type="mosaic" name="Mosaic">SliceDir:grid.mosaic</Path>)";
    QProcess* listener = StartClient({"--until", "</Path>"});
    // The listener must be connected before the sender's documents arrive, or it would miss the
    // reply.
    QTRY_VERIFY(listener->peek(100).startsWith("Connection success"));

    QProcess* sender = StartClient({"--send", "<Vorl>" + Assign("SliceDir:grid.mosaic") + "</Vorl>", "--send",
                                    "<Vorl>" + Value() + "</Vorl>", "--until", "</Path>"});
    // The reply to the value query goes to every connected viewer, so both clients end on the same
    // Path element.
    QCOMPARE(Finish(sender), "Connection success" + reply);
    QCOMPARE(Finish(listener), "Connection success" + reply);

    // The assign is recorded as an output of the slice under alias (3, 1) for C01 only; C02 stays
    // empty.
    const QList<ToolData> outputs = slice->GetOutputs(AliasType(3, 1), QStringLiteral("C01"), false);
    QCOMPARE(outputs.size(), 1);
    QCOMPARE(VorlPath::Of(outputs[0].value), QStringLiteral("SliceDir:grid.mosaic"));
    QCOMPARE(outputs[0].type, QStringLiteral("mosaic"));
    QCOMPARE(outputs[0].name, QStringLiteral("Mosaic"));
    QVERIFY(!slice->HasOutputs(AliasType(3, 1), QStringLiteral("C02")));
}

void TestViewerLink::writeToFileStaysInsideTheVolume_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("written");
    QTest::newRow("tagged in the slice") << "IndexDir:values.xml" << "0001-0002/values.xml";
    QTest::newRow("relative to the root") << "values.xml" << "values.xml";
    QTest::newRow("climbing out") << "../vorl_viewer_refused" << "";
    QTest::newRow("tagged climbing out") << "VolumeDir:../vorl_viewer_refused" << "";
    // Plain, tagged and absolute names that lead outside the volume are all refused.
    QTest::newRow("absolute outside") << "/tmp/vorl_viewer_refused" << "";
}

void TestViewerLink::writeToFileStaysInsideTheVolume()
{
    QFETCH(QString, fileName);
    QFETCH(QString, written);
    const QString document = "<Vorl>" + Assign("SliceDir:grid.mosaic") + "<writetofile index=\"0001-0002\" filename=\""
                             + fileName + "\">" + Value() + "</writetofile></Vorl>";
    // The reply to the second document shows that the first has been read.
    QProcess* client = StartClient({"--send", document, "--send", "<Vorl>" + Value() + "</Vorl>", "--until", "</Path>"});
    Finish(client);
    QCOMPARE(client->exitCode(), 0);

    // Neither outside target may exist after any row, refused or not.
    const QStringList outside = {fixture->Root().absoluteFilePath("../vorl_viewer_refused"), "/tmp/vorl_viewer_refused"};
    for (const QString& path : outside)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    if (written.isEmpty()) {
        QVERIFY(Log().contains(QStringLiteral("Viewer command refused: ")));
        return;
    }
    QFile file(fixture->Root().absoluteFilePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file must hold a Vorl element with exactly one Path child carrying the assigned
    // value.
    QXmlStreamReader reader(&file);
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("Vorl"));
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("Path"));
    QCOMPARE(reader.attributes().value("type"), QLatin1String("mosaic"));
    QCOMPARE(reader.readElementText(), QStringLiteral("SliceDir:grid.mosaic"));
    QVERIFY(!reader.readNextStartElement());
    QVERIFY(!reader.hasError());
}

void TestViewerLink::writeToFileLeavesTheOutsideAlone_data()
{
    QTest::addColumn<int>("shape");
    // Rows whose tags start "file: " plant the shape at the file's name; "directory: " rows plant
    // it at the directory the file is in.
    HostileFixture::AddFileShapeRows("file: ");
    HostileFixture::AddDirectoryShapeRows("directory: ");
}

void TestViewerLink::writeToFileLeavesTheOutsideAlone()
{
    QFETCH(int, shape);
    // The shape stands at the file's name, or at the directory it is in.
    const bool directory = QByteArray(QTest::currentDataTag()).startsWith("directory");
    const QString fileName = directory ? "sub/dangling.xml" : "dangling.xml";
    HostileFixture hostile;
    hostile.Plant(fixture->Root().absolutePath(), directory ? "sub" : fileName, shape);
    // ProcessMessage runs the document without a socket; the outside is checked as soon as it
    // returns.
    fixture->gui->viewerInterface.ProcessMessage("<Vorl>" + Assign("SliceDir:grid.mosaic") + "<writetofile index=\"0001-0002\" filename=\""
                                                 + fileName + "\">" + Value() + "</writetofile></Vorl>");
    // On failure the message lists every entry the hostile fixture sees.
    QVERIFY2(hostile.OutsideUnchanged(), qPrintable(QStringList(hostile.Listing().keys()).join(", ")));
}

void TestViewerLink::writeToFileReplacesNoFileOfTheProgram_data()
{
    // The file the command names, under the root, what stood there before,
    // and why it stays ("" where the viewer's file replaces it).
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("why");
    // Each row plants `before` at `path`; only the last, an earlier viewer file, may be replaced.
    QTest::newRow("a volume file") << "VolumeDir:other.VorlXml"
                                   << "other.VorlXml" << QByteArray("<Volume/>\n") << "%1 is a volume file";
    QTest::newRow("an index file") << "IndexDir:0001-0002.SliceXml"
                                   << "0001-0002/0001-0002.SliceXml" << QByteArray("<Slice/>\n")
                                   << "%1 is the index file of 0001-0002";
    QTest::newRow("a raw image") << "IndexDir:C01/001/0001.png"
                                 << "0001-0002/C01/001/0001.png" << QByteArray("\x89PNG")
                                 << "%1 holds no document of a viewer";
    QTest::newRow("an output") << "IndexDir:grid.mosaic"
                               << "0001-0002/grid.mosaic" << QByteArray("<Vorlx/>\n")
                               << "%1 holds no document of a viewer";
    QTest::newRow("an earlier file of a viewer") << "IndexDir:earlier.xml"
                                                 << "0001-0002/earlier.xml" << QByteArray("<Vorl/>\n") << "";
}

// A viewer may write its files anywhere in the volume, beside a node's files
// too, but replaces none the program keeps: only saves and tool runs write
// those.
void TestViewerLink::writeToFileReplacesNoFileOfTheProgram()
{
    QFETCH(QString, fileName);
    QFETCH(QString, path);
    QFETCH(QByteArray, before);
    QFETCH(QString, why);
    // The planted file and its directories are made before the command, so the link meets an
    // existing file.
    const QString absolute = fixture->Root().absoluteFilePath(path);
    QVERIFY(QDir().mkpath(QFileInfo(absolute).path()));
    QFile planted(absolute);
    QVERIFY(planted.open(QIODevice::WriteOnly) && planted.write(before) == before.size());
    planted.close();

    fixture->gui->viewerInterface.ProcessMessage("<Vorl>" + Assign("SliceDir:grid.mosaic") + "<writetofile index=\"0001-0002\" filename=\""
                                                 + fileName + "\">" + Value() + "</writetofile></Vorl>");
    QFile file(absolute);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    if (why.isEmpty()) {
        QVERIFY2(!Log().contains(QStringLiteral("Viewer command refused: ")), qPrintable(Log()));
        QVERIFY2(after.contains("<Path type=\"mosaic\" name=\"Mosaic\">SliceDir:grid.mosaic</Path>"), after.constData());
        return;
    }
    // A refused write leaves the bytes as they were and logs the raw absolute path, then the
    // reason with the native form of the same path.
    QCOMPARE(after, before);
    const QString shown = QDir::toNativeSeparators(absolute);
    QVERIFY2(Log().contains("Viewer command refused: Could not write " + absolute + ": " + why.arg(shown)
                            + ".  A viewer's file replaces only an earlier file of a viewer.\n"),
             qPrintable(Log()));
}

void TestViewerLink::valueReplyPassesThroughLatin1_data()
{
    // The recorded text and what reaches the viewer as UTF-8.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("ASCII") << "plain text" << QByteArray("plain text");
    // Latin-1 characters come through as their UTF-8 bytes.
    QTest::newRow("Latin-1 survives") << u"Gr\u00f6\u00dfe \u00e9"_qs << QByteArray("Gr\xc3\xb6\xc3\x9f" "e \xc3\xa9");
    // Each of the two halves of a character beyond 16 bits becomes "?".
    QTest::newRow("beyond Latin-1 is lost") << u"\u03a9 \u20ac \U0001F600"_qs << QByteArray("? ? ??");
}

void TestViewerLink::valueReplyPassesThroughLatin1()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, sent);
    QProcess* client = StartClient({"--send", "<Vorl>" + Assign(value) + "</Vorl>", "--send", "<Vorl>" + Value() + "</Vorl>",
                                    "--until", "</Value>"});
    QCOMPARE(Finish(client), "Connection success<Value type=\"mosaic\" name=\"Mosaic\">" + sent + "</Value>");
    // Only the reply is narrowed: the recorded value keeps the full text.
    QCOMPARE(slice->GetOutputs(AliasType(3, 1), "C01", false).value(0).value.toString(), value);

    // A file takes the text as it is.
    fixture->gui->viewerInterface.ProcessMessage(
        "<Vorl><writetofile index=\"0001-0002\" filename=\"values.xml\">" + Value() + "</writetofile></Vorl>");
    QFile file(fixture->Root().absoluteFilePath("values.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&file);
    QVERIFY(reader.readNextStartElement() && reader.readNextStartElement());
    QCOMPARE(reader.readElementText(), value);
}

void TestViewerLink::documentSplitOverTwoWritesRunsOnce()
{
    const QString document = "<Vorl>" + Assign("SliceDir:grid.mosaic") + Value() + "</Vorl>";
    // The cut falls right after "grid.mo", inside the value text, so neither write holds a whole
    // document.
    const int middle = int(document.indexOf("grid.mo")) + 7;
    QProcess* client = StartClient({"--send", document.left(middle), "--send", document.mid(middle), "--until", "</Path>"});
    QCOMPARE(Finish(client), QByteArray("Connection success<Path type=\"mosaic\" name=\"Mosaic\">SliceDir:grid.mosaic</Path>"));
    // The two writes make one received message, logged and run once.
    QCOMPARE(Log().count(QStringLiteral("Received message from viewer: ")), 1);
    QCOMPARE(VorlPath::Of(slice->GetOutputs(AliasType(3, 1), "C01", false).value(0).value),
             QStringLiteral("SliceDir:grid.mosaic"));
}

void TestViewerLink::toolOutputSpanRunsItsCommand()
{
    // The output information is set up before tool output passes through the GUI.
    OutputInformation::Instance()->Setup();
    // A span from <Vorl> to </Vorl> inside a tool's output line runs as a command; the text around
    // it does not.
    fixture->gui->OutputMessage("before <Vorl>" + Assign("plain text") + "</Vorl> after\n");
    const QList<ToolData> outputs = slice->GetOutputs(AliasType(3, 1), "C01", false);
    QCOMPARE(outputs.size(), 1);
    // Untagged text is recorded as plain text, not as a path.
    QVERIFY(!VorlPath::IsPath(outputs[0].value));
    QCOMPARE(outputs[0].value.toString(), QStringLiteral("plain text"));

    // A tagged path that climbs out of its directory is refused where it enters.
    fixture->gui->OutputMessage("<Vorl>" + Assign("SliceDir:../../x.mosaic").replace("Mosaic", "Other") + "</Vorl>\n");
    QCOMPARE(slice->GetOutputs(AliasType(3, 1), "C01", false).size(), 1);
    QVERIFY(Log().contains(QStringLiteral("Viewer command refused: ")));
}

void TestViewerLink::indexThatNamesNothingAddressesTheVolume()
{
    fixture->gui->viewerInterface.ProcessMessage(
        R"(<Vorl><assign index="0009-0001" toolType="3" type="mosaic" name="A">x</assign><assign index="0001-0009" toolType="3" type="mosaic" name="B">y</assign></Vorl>)");
    VolumeIndex* volumeNode = fixture->volume->volumeIndex;
    // No channel attribute: every channel.
    const QList<ToolData> outputs = volumeNode->GetOutputs(AliasType(3, 0), QStringLiteral("*"), false);
    QCOMPARE(outputs.size(), 2);
    // A record without a channel answers for any channel, C07 included.
    QVERIFY(volumeNode->HasOutputs(AliasType(3, 0), QStringLiteral("C07")));
    // The slice with a similar index gets nothing.
    QVERIFY(!slice->HasOutputs(AliasType(3, 0), QStringLiteral("C01")));
}

void TestViewerLink::messageBuffer_data()
{
    // What each read hands out.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QList<QStringList>>("documents");
    QTest::newRow("whole") << QByteArrayList{"<a><b/></a>"} << QList<QStringList>{{"<a><b/></a>"}};
    QTest::newRow("split") << QByteArrayList{"<a><b x=\"1", "\"/></a>"}
                           << QList<QStringList>{{}, {"<a><b x=\"1\"/></a>"}};
    // White space before a declaration would make the second document fail.
    QTest::newRow("two in one read") << QByteArrayList{"<a/>\n<?xml version=\"1.0\"?><c>t</c>"}
                                     << QList<QStringList>{{"<a/>", "<?xml version=\"1.0\"?><c>t</c>"}};
    QTest::newRow("one and a half") << QByteArrayList{"<a/><c>", "t</c>"} << QList<QStringList>{{"<a/>"}, {"<c>t</c>"}};
    // The buffer hands out the text as it comes; it does not check that the document is well
    // formed.
    QTest::newRow("not well formed") << QByteArrayList{"<a><b></a>"} << QList<QStringList>{{"<a><b></a>"}};
    // Bytes after a NUL are dropped with the rest of that read, so "<b" never comes out.
    QTest::newRow("NUL ends the read") << QByteArrayList{QByteArray("<a/>\0<b", 7)} << QList<QStringList>{{"<a/>"}};
    QTest::newRow("character split between reads") << QByteArrayList{"<a>\xc3", "\xa9</a><b/>"}
                                                   << QList<QStringList>{{}, {"<a>\u00e9</a>", "<b/>"}};
    // White space alone is no document and is not carried into the next one.
    QTest::newRow("white space only") << QByteArrayList{"  \n", "<a/>"} << QList<QStringList>{{}, {"<a/>"}};
}

void TestViewerLink::messageBuffer()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QList<QStringList>, documents);
    ViewerMessageBuffer buffer;
    for (int i = 0; i < reads.size(); ++i) {
        buffer.Append(reads[i]);
        // Each read's handout is compared separately: a document must come out with the read that
        // completes it, not later.
        QCOMPARE(buffer.TakeDocuments(), documents[i]);
    }
}

void TestViewerLink::messageBufferSplitAnywhere_data()
{
    // A stream of well-formed documents and what it holds; the test cuts it
    // at every byte.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("documents");
    QTest::newRow("names, attributes and text")
        << QByteArray(R"(<Vorl><assign index="0001-0002" name='a>b'>SliceDir:x.mosaic</assign></Vorl>)")
        << QStringList{R"(<Vorl><assign index="0001-0002" name='a>b'>SliceDir:x.mosaic</assign></Vorl>)"};
    QTest::newRow("declaration, comment, instruction")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- <a> --><?pi </a>?><a><!--</a>--></a>")
        << QStringList{"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- <a> --><?pi </a>?><a><!--</a>--></a>"};
    // The "</a>" in the CDATA section does not close the root.
    QTest::newRow("CDATA and references") << QByteArray("<a><![CDATA[</a>]]>&amp;&#233;&#x1F600;</a>")
                                          << QStringList{"<a><![CDATA[</a>]]>&amp;&#233;&#x1F600;</a>"};
    QTest::newRow("nested names like the root") << QByteArray("<a><a><a/></a></a>")
                                                << QStringList{"<a><a><a/></a></a>"};
    QTest::newRow("characters of two, three and four bytes")
        << QByteArray("<a n=\"\xc3\xa9\">\xe2\x82\xac\xf0\x9f\x98\x80</a><b>\xf0\x9f\x98\x80</b>")
        << QStringList{u"<a n=\"\u00e9\">\u20ac\U0001F600</a>"_qs, u"<b>\U0001F600</b>"_qs};
    QTest::newRow("three documents with space between") << QByteArray(" <a/>\r\n\t<b x=\"1\"></b>\n<c/>\n")
                                                        << QStringList{"<a/>", "<b x=\"1\"></b>", "<c/>"};
    QTest::newRow("comment after a root") << QByteArray("<a/><!-- next --><b/>")
                                          << QStringList{"<a/>", "<!-- next --><b/>"};
}

void TestViewerLink::messageBufferSplitAnywhere()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, documents);
    // Feeds the reads to a fresh buffer and gathers everything it hands out.
    auto feed = [](const QByteArrayList& reads) {
        ViewerMessageBuffer buffer;
        QStringList taken;
        for (const QByteArray& read : reads) {
            buffer.Append(read);
            taken += buffer.TakeDocuments();
        }
        return taken;
    };
    // Every cut from 0 to the full size, empty halves included, must give the same documents.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut)
        QVERIFY2(feed({stream.left(cut), stream.mid(cut)}) == documents, qPrintable(QString::number(cut)));
    QByteArrayList bytes;
    // One byte per read as well, the hardest split for multi-byte characters.
    for (const char byte : std::as_const(stream))
        bytes.append(QByteArray(1, byte));
    QCOMPARE(feed(bytes), documents);
}

void TestViewerLink::messageBufferScansEachCharacterOnce()
{
    // The time to receive one document in reads of `readSize` bytes, best of
    // several; -1 when the document did not come out whole.
    auto receive = [](int items, qsizetype readSize) {
        QByteArray document = "<Vorl>";
        for (int i = 0; i < items; ++i)
            document += R"(<assign index="0001-0002" toolType="3" name="n">SliceDir:grid.mosaic</assign>)";
        document += "</Vorl>";
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 5; ++round) {
            ViewerMessageBuffer buffer;
            QStringList taken;
            QElapsedTimer timer;
            timer.start();
            // Hands the document over in pieces of readSize bytes, taking documents after each
            // piece.
            for (qsizetype at = 0; at < document.size(); at += readSize) {
                buffer.Append(document.mid(at, readSize));
                taken += buffer.TakeDocuments();
            }
            best = qMin(best, timer.nsecsElapsed());
            // A round in which the document did not come out whole makes the measurement -1, which
            // the check below fails.
            if (taken != QStringList{QString::fromLatin1(document)})
                return qint64(-1);
        }
        return best;
    };
    // Sixteen times the text in 64-byte reads takes about as many times
    // longer as sixteen times the text in one read, which scans each
    // character once, measured side by side in this run: scanning all that
    // has arrived at every read would take sixteen times that again; three
    // lies well between. The one read carries what the machine and a
    // sanitizer add to a larger document too, which an assumed ratio of the
    // two sizes did not.
    const qint64 small = receive(100, 64);
    const qint64 large = receive(1600, 64);
    // A read size of the largest int hands the whole document over at once.
    const qint64 smallWhole = receive(100, std::numeric_limits<int>::max());
    const qint64 largeWhole = receive(1600, std::numeric_limits<int>::max());
    QVERIFY(small > 0 && large > 0 && smallWhole > 0 && largeWhole > 0);
    const double growth = double(large) / double(small);
    const double wholeGrowth = double(largeWhole) / double(smallWhole);
    // Example: if 100 items in 64-byte reads take 1 ms and 1600 take 16 ms, growth is 16, close to
    // wholeGrowth; rescanning everything at each read would make it about 256, well above three
    // times 16, that is 48.
    QVERIFY2(growth < 3 * wholeGrowth,
             qPrintable(QString("%1 ns against %2 ns in 64-byte reads, %3 ns against %4 ns in one")
                            .arg(large)
                            .arg(small)
                            .arg(largeWhole)
                            .arg(smallWhole)));
}

void TestViewerLink::unfinishedDocumentDroppedAtTheLimit_data()
{
    // Reads, whether the unfinished document was dropped after each, and
    // the documents handed out by the last.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QList<bool>>("dropped");
    QTest::addColumn<QStringList>("documents");
    // "<a>" plus limit - 4 x's is limit - 1 characters: one short of the limit.
    const QByteArray shortOfLimit = "<a>" + QByteArray(ViewerMessageBuffer::limit - 4, 'x');
    // The limit is 1,048,576 (2^20), which the rows below rely on.
    QCOMPARE(ViewerMessageBuffer::limit, qsizetype(1) << 20);
    QTest::newRow("one short of the limit is kept")
        << QByteArrayList{shortOfLimit, "</a>"} << QList<bool>{false, false} << QStringList{shortOfLimit + "</a>"};
    // One more character brings the unfinished document to the limit, and it is dropped; the next
    // document still comes through.
    QTest::newRow("the limit is dropped") << QByteArrayList{shortOfLimit, "x", "<b/>"}
                                          << QList<bool>{false, true, false} << QStringList{"<b/>"};
    QTest::newRow("the limit in one read") << QByteArrayList{shortOfLimit + "x", "<b/>"} << QList<bool>{true, false}
                                           << QStringList{"<b/>"};
    QByteArray twoBytes = "<a>";
    for (qsizetype i = 0; i < ViewerMessageBuffer::limit - 4; ++i)
        twoBytes += "\xc3\xa9";
    QTest::newRow("characters, not bytes") << QByteArrayList{twoBytes, "</a>"} << QList<bool>{false, false}
                                           << QStringList{QString::fromUtf8(twoBytes + "</a>")};
    // A document that finishes within its read is handed out even past the limit; only unfinished
    // text is dropped.
    QTest::newRow("a whole document past the limit") << QByteArrayList{shortOfLimit + "xxx</a>"} << QList<bool>{false}
                                                     << QStringList{shortOfLimit + "xxx</a>"};
}

void TestViewerLink::unfinishedDocumentDroppedAtTheLimit()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QList<bool>, dropped);
    QFETCH(QStringList, documents);
    ViewerMessageBuffer buffer;
    QStringList taken;
    for (int i = 0; i < reads.size(); ++i) {
        buffer.Append(reads[i]);
        // Only the last read's documents are kept for the final comparison; the dropped state is
        // checked after each read.
        taken = buffer.TakeDocuments();
        QCOMPARE(buffer.Dropped(), dropped[i]);
    }
    QCOMPARE(taken, documents);
}

void TestViewerLink::serverNameCarriesTheUserId_data()
{
    // USER as the environment has it; an empty text unsets it.
    QTest::addColumn<QByteArray>("user");
    QTest::newRow("USER unset") << QByteArray();
    QTest::newRow("USER naming someone else") << QByteArray("someone_else");
}

void TestViewerLink::serverNameCarriesTheUserId()
{
    QFETCH(QByteArray, user);
    const QByteArray key = qgetenv("VORL_VIEWER_KEY");
    const std::optional<QByteArray> userBefore =
        qEnvironmentVariableIsSet("USER") ? std::optional<QByteArray>(qgetenv("USER")) : std::nullopt;
    const auto restore = qScopeGuard([&]() {
        qputenv("VORL_VIEWER_KEY", key);
        if (userBefore)
            qputenv("USER", *userBefore);
        else
            qunsetenv("USER");
    });
    if (user.isEmpty())
        qunsetenv("USER");
    else
        qputenv("USER", user);
    // The default name carries the numeric user id, whatever USER says.
    const QString own = "Vorl_ViewerKey_" + QString::number(::getuid());
    qunsetenv("VORL_VIEWER_KEY");
    QCOMPARE(ViewerInterface::ServerName(), own);
    // An empty key counts as no key.
    qputenv("VORL_VIEWER_KEY", "");
    QCOMPARE(ViewerInterface::ServerName(), own);
    // A key that is set and not empty is the whole server name.
    qputenv("VORL_VIEWER_KEY", "vorl_whole_name");
    QCOMPARE(ViewerInterface::ServerName(), QStringLiteral("vorl_whole_name"));
}

void TestViewerLink::socketIsForItsUserOnly()
{
    const QByteArray key = qgetenv("VORL_VIEWER_KEY");
    // A name of its own, apart from the link the fixture already serves.
    qputenv("VORL_VIEWER_KEY", key + "_mode");
    const auto restore = qScopeGuard([&key]() { qputenv("VORL_VIEWER_KEY", key); });
    // With no file mode mask, an unrestricted socket would be open to all.
    const mode_t mask = ::umask(0);
    ViewerInterface link;
    ::umask(mask);
    QVERIFY(link.IsServing());
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(link.server->fullServerName()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // Only the owner may read, write or enter the socket: mode 0700.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

void TestViewerLink::secondInstanceDoesNotServe()
{
    QVERIFY(fixture->gui->viewerInterface.IsServing());
    // Pending reports are cleared first, so any left afterwards came from making the second
    // instance.
    ReportBoundary::ClearPending();
    ViewerInterface second;
    QVERIFY(second.otherInstance);
    QVERIFY(!second.IsServing());
    // The second asked and left before the greeting: no failure for the
    // first to report, and viewers still reach it.
    QCOMPARE(Finish(StartClient({})), QByteArray("Connection success"));
    QVERIFY2(!ReportBoundary::HasPending(), qPrintable(Log()));
    QVERIFY2(!Log().contains("Unable to communicate"), qPrintable(Log()));
}

void TestViewerLink::staleMarkerIsTakenOver()
{
    // The key gets "_stale" added, which the end of the test removes again by cutting six
    // characters.
    qputenv("VORL_VIEWER_KEY", qgetenv("VORL_VIEWER_KEY") + "_stale");
    // A marker whose process ended without releasing it, and its socket file.
    QSharedMemory marker(ViewerInterface::ServerName());
    // This process makes the shared memory under the server name, so the link finds it already
    // there when it starts.
    QVERIFY(marker.create(1));
    // An empty file at the socket's path in the temporary directory stands for the left-over
    // socket.
    QFile leftOver(QDir::temp().absoluteFilePath(ViewerInterface::ServerName()));
    QVERIFY(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();
    {
        ViewerInterface link;
        QVERIFY(!link.otherInstance);
        QVERIFY(link.IsServing());
    }
    qputenv("VORL_VIEWER_KEY", qgetenv("VORL_VIEWER_KEY").chopped(6));
}

void TestViewerLink::takenSemaphoreDoesNotHoldStartUp_data()
{
    QTest::addColumn<bool>("markerLeft");
    QTest::newRow("no marker") << false;
    QTest::newRow("marker left") << true;
}

void TestViewerLink::takenSemaphoreDoesNotHoldStartUp()
{
    QFETCH(bool, markerLeft);
    const QByteArray key = qgetenv("VORL_VIEWER_KEY");
    qputenv("VORL_VIEWER_KEY", key + "_taken_" + QTest::currentDataTag());
    const auto restoreKey = qScopeGuard([&key]() { qputenv("VORL_VIEWER_KEY", key); });
    QSharedMemory marker(ViewerInterface::ServerName());
    // In the "marker left" row the marker is also made before the semaphore is taken.
    QVERIFY(!markerLeft || marker.create(1));
    // The marker's semaphore as a process killed while it held it leaves it.
    QSystemSemaphore taken(ViewerInterface::ServerName(), 1, QSystemSemaphore::Create);
    // The semaphore stays taken by the test for the whole start below.
    QVERIFY(taken.acquire());
    bool serves = false;
    // The link is made on another thread so a start that waits forever cannot hang the test
    // itself.
    std::unique_ptr<QThread> start(QThread::create([&serves]() {
        ViewerInterface link;
        serves = !link.otherInstance && link.IsServing();
    }));
    start->start();
    // If the start is still running after ten seconds, the semaphore is released so the thread can
    // end before the test fails.
    if (!start->wait(QDeadlineTimer(10000))) {
        taken.release();
        start->wait();
        QFAIL("the start waited on the marker's semaphore");
    }
    QVERIFY(serves);
}

void TestViewerLink::failedListenGoesOnWithoutTheLink()
{
    const QByteArray key = qgetenv("VORL_VIEWER_KEY");
    // A path in a directory that does not exist, so the server cannot listen.
    qputenv("VORL_VIEWER_KEY", QDir::temp().absoluteFilePath("no-such-directory/vorl").toUtf8());
    // The self-test's start-up must not fail for it: no report is thrown.
    runMode = RUN_SELF_TEST;
    // The warning is expected; the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to start the viewer link"));
    {
        ViewerInterface link;
        QVERIFY(!link.otherInstance);
        QVERIFY(!link.IsServing());
        // Sending without a server still reports success.
        QVERIFY(link.SendMessage("nobody listens"));
    }
    qputenv("VORL_VIEWER_KEY", key);
}

void TestViewerLink::selectionOfARecordedOutput()
{
    ToolData output;
    output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
    output.type = "mosaic";
    output.name = "Grid";
    output.SetAlias(ToolAlias::FindAlias(AliasType(3, 1)));
    QVERIFY(output.Alias());
    // A copy made into a plain-text note with no alias; its "%Channel" is expected to be filled in
    // with the current channel.
    ToolData text = output;
    text.value = QStringLiteral("plain %Channel");
    text.type = "note";
    text.SetAlias(nullptr);
    slice->RecordRun(AliasType(3, 1), {{"C01", {output, text}}});
    // An alias no longer in the table contributes nothing.
    slice->RecordRun(AliasType(3, 99), {{"*", {output}}});

    QString document;
    QXmlStreamWriter writer(&document);
    writer.writeStartElement("Viewer");
    slice->WriteViewerSelection(writer);
    writer.writeEndElement();
    // The mosaic appears as an absolute path under the slice directory, as grid_id_1.mosaic, and
    // the note as "plain C01".
    const QString expected = "<Viewer><Selection type=\"mosaic\">" + fixture->Root().absoluteFilePath("0001-0002/grid_id_1.mosaic")
                             + "</Selection><Selection type=\"note\">plain C01</Selection></Viewer>";
    QCOMPARE(document, expected);

    // Nothing is recorded for C02, so with it current the selection is empty.
    Volume::currentChannel = "C02";
    document.clear();
    writer.writeStartElement("Viewer");
    slice->WriteViewerSelection(writer);
    writer.writeEndElement();
    QCOMPARE(document, QStringLiteral("<Viewer/>"));
}

void TestViewerLink::diskSearchListsChannelMosaicsLast()
{
    // Turned on here because init turns it off.
    searchDiskForInput = true;
    Section* section = VolumeIndex::GetSection(slice);
    for (const char* name : {"C01.mosaic", "a.mosaic", "b.txt"})
        VolumeFixture::WriteFile(section->MosaicDir().absoluteFilePath(name), "x");
    QString document;
    QXmlStreamWriter writer(&document);
    writer.writeStartElement("Viewer");
    section->WriteViewerSelection(writer);
    writer.writeEndElement();
    const QString a = section->MosaicDir().absoluteFilePath("a.mosaic");
    const QString c = section->MosaicDir().absoluteFilePath("C01.mosaic");
    // The mosaic named for the channel comes after the other mosaic, and the text file is not
    // listed.
    QVERIFY2(document.indexOf(a) >= 0 && document.indexOf(a) < document.indexOf(c), qPrintable(document));
    QVERIFY(!document.contains("b.txt"));
}

void TestViewerLink::viewSliceSendsTheViewerDocument()
{
    ToolData output;
    output.value = QVariant::fromValue(VorlPath{"IndexDir:grid.mosaic"});
    output.type = "mosaic";
    output.SetAlias(ToolAlias::FindAlias(AliasType(3, 1)));
    slice->RecordRun(AliasType(3, 1), {{"C01", {output}}});

    QProcess* listener = StartClient({"--until", "</Viewer>"});
    QTRY_VERIFY(listener->peek(100).startsWith("Connection success"));
    // Selecting the slice's row makes it what ViewSlice sends.
    fixture->gui->sliceTreeView->selectionModel()->select(fixture->volume->IndexOfNode(slice),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    fixture->gui->ViewSlice(QModelIndex());
    const QByteArray received = Finish(listener);
    // The first 18 bytes are the greeting "Connection success"; the viewer document follows.
    QXmlStreamReader reader(received.mid(18));
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("Viewer"));
    QStringList selections;
    while (reader.readNextStartElement()) {
        const QString type = reader.attributes().value("type").toString();
        selections.append(type + QLatin1Char('=') + reader.readElementText());
    }
    QVERIFY(!reader.hasError());
    QVERIFY(!selections.isEmpty());
    // The recorded mosaic is the last selection, with its absolute path.
    QCOMPARE(selections.last(), "mosaic=" + fixture->Root().absoluteFilePath("0001-0002/grid_id_1.mosaic"));
    // Showing a slice with no image selections opens nothing on the desktop.
    QVERIFY(openedUrls.isEmpty());
}

void TestViewerLink::imageSelectionsOpenOnlyImagesOfTheVolume()
{
    const QString inside = fixture->Root().absoluteFilePath("0001-0002/shown.png");
    VolumeFixture::WriteImage(inside);
    const QString outside = QDir::temp().absoluteFilePath("vorl_viewer_outside.png");
    VolumeFixture::WriteImage(outside);
    auto image = [](const QString& path) {
        ToolData data;
        data.value = path;
        data.type = "image";
        data.name = path;
        return data;
    };
    // Three image records: one inside the volume, one outside it, and one inside that does not
    // exist.
    slice->RecordRun(AliasType(3, 1), {{"C01", {image(inside), image(outside), image(inside + ".missing.png")}}});
    fixture->gui->sliceTreeView->selectionModel()->select(fixture->volume->IndexOfNode(slice),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    fixture->gui->ViewSlice(QModelIndex());
    // The outside image is removed only after ViewSlice, so it existed when the link decided not
    // to open it.
    QFile::remove(outside);
    // Only the existing image inside the volume is opened.
    QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(inside)});
}

QTEST_MAIN(TestViewerLink)
#include "tst_viewerlink.moc"
