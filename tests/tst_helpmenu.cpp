#include "batchreports.h"
#include "scriptedhttpserver.h"
#include "volumefixture.h"

#include "tools/outputinformation.h"
#include "ui_about.h"
#include "workbench/buildinfo.h"
#include "workbench/documentopener.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/updateinstaller.h"
#include "workbench/userdialogs.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

// The Help menu: the About box, the documentation and the update check
// against an HTTP server on loopback, well-behaved or not.
class TestHelpMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void buildMoment_data();
    void buildMoment();
    void aboutBox();
    void documentation_data();
    void documentation();
    void documentationOpenerOutlastsItsTime();
    void updateCheck_data();
    void updateCheck();
    void hostileServer_data();
    void hostileServer();
    void installFailure_data();
    void installFailure();

private:
    // Signs `message` with the test's key.
    QByteArray Sign(const QByteArray& message) const;
    // A release's ".sig": the build moment, a line feed, and the signature of
    // "vorl-update\n", the moment, "\n" and the program file.
    QByteArray SignatureFile(const QDateTime& moment, const QByteArray& program) const;
    // Puts "vorl" holding `content` in `dir` as the program an update
    // replaces; its path, empty when it could not be written.
    QString PlaceProgram(const QTemporaryDir& dir, const QByteArray& content);
    // Puts a stand-in "xdg-open" alone on PATH. It writes the number of its
    // arguments, the first one and its pid to `record`, one line per start,
    // then ends as `body` says (a shell command list). With an empty body
    // no opener is on PATH at all.
    void PlaceOpener(const QString& body);
    // Runs Help > Documentation until its opener is done; the report it
    // left, empty when none.
    QString OpenDocumentation();
    // The addresses the stand-in was given, in order, each as
    // "<arguments>: <address>".
    QStringList Opened() const;
    // Runs the check until it shows a box or reports; the box's title or the
    // report.
    QString RunCheck(int timeoutMilliseconds);

    std::unique_ptr<VolumeFixture> fixture;
    std::unique_ptr<QTemporaryDir> openerDir;
    QByteArray savedPath;
    QList<UserDialogs::Request> requests;
    ScriptedHttpServer server;
    EVP_PKEY* key = nullptr;
    QString publicKey;
};

void TestHelpMenu::initTestCase()
{
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    QVERIFY(key);
    unsigned char raw[32];
    size_t length = sizeof(raw);
    QVERIFY(EVP_PKEY_get_raw_public_key(key, raw, &length) == 1);
    publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(length)).toBase64());

    QVERIFY(server.Port() != 0);
}

void TestHelpMenu::cleanupTestCase()
{
    EVP_PKEY_free(key);
}

void TestHelpMenu::init()
{
    fixture = std::make_unique<VolumeFixture>();
    requests.clear();
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        requests.append(request);
        return UserDialogs::Answer();
    });
    ReportBoundary::ClearPending();
    updatePublicKey = publicKey;
    server.Clear();
}

void TestHelpMenu::cleanup()
{
    if (openerDir) {
        qputenv("PATH", savedPath);
        openerDir.reset();
    }
    UserDialogs::SetHandler({});
    ReportBoundary::ClearPending();
    fixture.reset();
    updatePublicKey.clear();
    updateAddress.clear();
    docsAddress.clear();
}

void TestHelpMenu::buildMoment_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("one-digit day") << "Jan  5 2011" << QDateTime(QDate(2011, 1, 5), QTime(23, 1, 26));
    QTest::newRow("two-digit day") << "Jan 15 2011" << QDateTime(QDate(2011, 1, 15), QTime(23, 1, 26));
    QTest::newRow("not a date") << "Foo 15 2011" << QDateTime();
}

void TestHelpMenu::buildMoment()
{
    QFETCH(QString, date);
    QFETCH(QDateTime, moment);
    QCOMPARE(BuildInfo::Moment(date, QStringLiteral("23:01:26")), moment);
}

void TestHelpMenu::aboutBox()
{
    std::unique_ptr<QDialog> dialog(fixture->gui->CreateAboutDialog());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Vorl"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Version - 1.3.1"));
    const QString stamp = dialog->findChild<QLabel*>(QStringLiteral("dateTime"))->text();
    QCOMPARE(stamp, QStringLiteral("Build Timestamp - %1, %2").arg(BuildInfo::Date(), BuildInfo::Time()));
    QVERIFY2(QRegularExpression(QStringLiteral("^Build Timestamp - [A-Z][a-z]{2} [ 123]\\d \\d{4}, \\d\\d:\\d\\d:\\d\\d$"))
                 .match(stamp)
                 .hasMatch(),
             qPrintable(stamp));
    QVERIFY(BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time()).isValid());
}

void TestHelpMenu::PlaceOpener(const QString& body)
{
    openerDir = std::make_unique<QTemporaryDir>();
    savedPath = qgetenv("PATH");
    qputenv("PATH", openerDir->path().toLocal8Bit());
    if (body.isEmpty())
        return;
    QFile script(openerDir->filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s: %s %s\\n' \"$#\" \"$1\" \"$$\" >> '%1'\n%2\n")
                     .arg(openerDir->filePath(QStringLiteral("record")), body)
                     .toLocal8Bit());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString TestHelpMenu::OpenDocumentation()
{
    fixture->gui->Docs();
    // The opener goes once it has told and its program has ended.
    [this]() {
        QTRY_VERIFY_WITH_TIMEOUT(!fixture->gui->findChild<DocumentOpener*>(), 20000);
    }();
    return PendingReport();
}

QStringList TestHelpMenu::Opened() const
{
    QFile record(openerDir->filePath(QStringLiteral("record")));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList opened;
    for (const QString& line : QString::fromLocal8Bit(record.readAll()).split(u'\n', Qt::SkipEmptyParts))
        opened << line.section(u' ', 0, -2);
    return opened;
}

void TestHelpMenu::documentation_data()
{
    QTest::addColumn<bool>("localDocs");
    QTest::addColumn<QString>("address");  // docsAddress
    QTest::addColumn<QString>("opener");  // the stand-in's end, for the guide beside the program and online
    QTest::addColumn<QStringList>("tried");
    QTest::addColumn<bool>("box");
    const QString local = QStringLiteral("local");
    const QString online = QStringLiteral("online");
    const auto ends = [](const QString& localEnd, const QString& onlineEnd) {
        return QStringLiteral("case \"$1\" in file:*) %1;; *) %2;; esac").arg(localEnd, onlineEnd);
    };
    const QString web = QStringLiteral("http://127.0.0.1:1/docs/index.html");
    QTest::newRow("local opens") << true << web << ends("exit 0", "exit 0") << QStringList{local} << false;
    QTest::newRow("local fails, online opens")
        << true << web << ends("exit 3", "exit 0") << QStringList{local, online} << false;
    QTest::newRow("no local, online opens")
        << false << web << ends("exit 0", "exit 0") << QStringList{online} << false;
    // xdg-open without a browser: it starts, then ends with 3.
    QTest::newRow("no browser") << true << web << QString("exit 3") << QStringList{local, online} << true;
    QTest::newRow("no local, no browser") << false << web << QString("exit 3") << QStringList{online} << true;
    QTest::newRow("opener killed") << true << web << QString("kill -KILL $$") << QStringList{local, online} << true;
    QTest::newRow("no opener") << true << web << QString() << QStringList{} << true;
    QTest::newRow("no browser, no address") << true << QString() << QString("exit 3") << QStringList{local} << true;
    QTest::newRow("no local, no address") << false << QString() << QString("exit 0") << QStringList{} << true;
}

void TestHelpMenu::documentation()
{
    QFETCH(bool, localDocs);
    QFETCH(QString, address);
    QFETCH(QString, opener);
    QFETCH(QStringList, tried);
    QFETCH(bool, box);
    const QDir programDir = Volume::ApplicationDir(true);
    const QString index = programDir.absoluteFilePath(QStringLiteral("Docs/index.html"));
    QDir(programDir.absoluteFilePath(QStringLiteral("Docs"))).removeRecursively();
    if (localDocs)
        QVERIFY(programDir.mkdir(QStringLiteral("Docs")));
    docsAddress = address;
    PlaceOpener(opener);

    const QString report = OpenDocumentation();
    QDir(programDir.absoluteFilePath(QStringLiteral("Docs"))).removeRecursively();

    QStringList expected;
    for (const QString& address : std::as_const(tried))
        expected << QStringLiteral("1: ") + (address == QLatin1String("local") ? QUrl::fromLocalFile(index).toString(QUrl::FullyEncoded) : docsAddress);
    QCOMPARE(Opened(), expected);
    // The box names the guide beside the program, and the online one where
    // its address is set.
    const QString named = address.isEmpty() ? index : index + QStringLiteral(" or ") + address;
    QCOMPARE(report, box ? QStringLiteral("Could not load local or online documentation.  Please visit %1 .").arg(named)
                         : QString());
    QVERIFY(requests.isEmpty());
}

// An opener still running after its time has handed the guide over (a
// browser it waits for shows it): no box, then or when it ends.
void TestHelpMenu::documentationOpenerOutlastsItsTime()
{
    const QDir programDir = Volume::ApplicationDir(true);
    QDir(programDir.absoluteFilePath(QStringLiteral("Docs"))).removeRecursively();
    docsAddress = QStringLiteral("http://127.0.0.1:1/docs/index.html");
    PlaceOpener(QStringLiteral("exec /bin/sleep 600"));
    const int handOff = DocumentOpener::handOffMilliseconds;
    DocumentOpener::handOffMilliseconds = 300;
    const auto restore = qScopeGuard([handOff]() { DocumentOpener::handOffMilliseconds = handOff; });

    fixture->gui->Docs();
    auto* opener = fixture->gui->findChild<DocumentOpener*>();
    QVERIFY(opener);
    QSignalSpy told(opener, &DocumentOpener::Finished);
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 20000);
    QCOMPARE(told.first().first().toBool(), true);
    QCOMPARE(PendingReport(), QString());

    // The opener waits for its program, which it does not end itself.
    QTRY_COMPARE_WITH_TIMEOUT(Opened().size(), 1, 20000);
    QFile record(openerDir->filePath(QStringLiteral("record")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const qint64 pid = QString::fromLocal8Bit(record.readAll()).trimmed().section(u' ', -1).toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(fixture->gui->findChild<DocumentOpener*>(), opener);
    QCOMPARE(::kill(pid_t(pid), 0), 0);
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->gui->findChild<DocumentOpener*>(), 20000);
    QCOMPARE(told.size(), 1);
    QCOMPARE(PendingReport(), QString());
    QVERIFY(requests.isEmpty());
}

QByteArray TestHelpMenu::Sign(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

QByteArray TestHelpMenu::SignatureFile(const QDateTime& moment, const QByteArray& program) const
{
    const QByteArray text = moment.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    return text + '\n' + Sign("vorl-update\n" + text + '\n' + program);
}

QString TestHelpMenu::PlaceProgram(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString program = dir.filePath(QStringLiteral("vorl"));
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    fixture->gui->updateExecutable = program;
    return program;
}

QString TestHelpMenu::RunCheck(int timeoutMilliseconds)
{
    fixture->gui->CheckForUpdates();
    QString report;
    [&]() { QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty() || ReportBoundary::HasPending(), timeoutMilliseconds); }();
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    return requests.isEmpty() ? report : requests.first().title;
}

void TestHelpMenu::updateCheck_data()
{
    QTest::addColumn<int>("offset");        // "Last-Modified", seconds after the build moment
    QTest::addColumn<int>("signedOffset");  // the signed build moment, seconds after this build's
    QTest::addColumn<QString>("served");    // "signed", "bad signature", "unsigned", "file alone",
                                            // "moment altered", "none", "no server"
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("installed");
    const QString mismatch = QStringLiteral("The update's signature does not match the update key.  Nothing was installed.");
    const QString notNewer = QStringLiteral("The update is no newer than this build: it was built %1, this build %2.  "
                                            "Nothing was installed.");
    QTest::newRow("same moment") << 0 << 0 << "signed" << true << "Up to date" << false;
    QTest::newRow("older") << -3600 << -3600 << "signed" << true << "Up to date" << false;
    QTest::newRow("a second later") << 1 << 1 << "signed" << true << "Update Successful" << true;
    QTest::newRow("bad signature") << 3600 << 3600 << "bad signature" << true << mismatch << false;
    QTest::newRow("no signature") << 3600 << 3600 << "unsigned" << true << mismatch << false;
    QTest::newRow("no key") << 3600 << 3600 << "signed" << false
                            << "Updates cannot be verified: no update key (updatePublicKey) is configured.  "
                               "Nothing was installed."
                            << false;
    QTest::newRow("no file") << 0 << 0 << "none" << true << "No updates available" << false;
    QTest::newRow("no answer") << 0 << 0 << "no server" << true << "No updates available" << false;
    // Anyone on the path can date an older genuine build freshly.
    QTest::newRow("older build, fresh date") << 3600 << -3600 << "signed" << true << notNewer << false;
    QTest::newRow("same build, fresh date") << 3600 << 0 << "signed" << true << notNewer << false;
    QTest::newRow("signed moment altered") << 3600 << 3600 << "moment altered" << true << mismatch << false;
    QTest::newRow("file signed alone") << 3600 << 3600 << "file alone" << true << mismatch << false;
}

void TestHelpMenu::updateCheck()
{
    QFETCH(int, offset);
    QFETCH(int, signedOffset);
    QFETCH(QString, served);
    QFETCH(bool, withKey);
    QFETCH(QString, expected);
    QFETCH(bool, installed);

    const QByteArray oldProgram("#!/bin/sh\necho old\n");
    const QByteArray newProgram("#!/bin/sh\necho new\n");
    const QDateTime built = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time());
    const QDateTime signedMoment = built.addSecs(signedOffset);
    QByteArray signature;
    if (served == QLatin1String("signed"))
        signature = SignatureFile(signedMoment, newProgram);
    else if (served == QLatin1String("bad signature"))
        signature = SignatureFile(signedMoment, "something else");
    else if (served == QLatin1String("file alone"))
        signature = Sign(newProgram);
    else if (served == QLatin1String("moment altered"))
        signature = SignatureFile(built.addSecs(-3600), newProgram).replace(
            0, 19, signedMoment.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1());
    if (served != QLatin1String("none"))
        server.SetRoute(QStringLiteral("/vorl"), {ScriptedHttpServer::ANSWER, newProgram, built.addSecs(offset)});
    if (!signature.isEmpty())
        server.SetRoute(QStringLiteral("/vorl.sig"), {ScriptedHttpServer::ANSWER, signature, QDateTime()});
    if (!withKey)
        updatePublicKey.clear();
    const QString shown = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(signedMoment.toString(shown), built.toString(shown));

    QTemporaryDir programDir;
    const QString program = PlaceProgram(programDir, oldProgram);
    QVERIFY(!program.isEmpty());
    updateAddress = served == QLatin1String("no server") ? QStringLiteral("http://127.0.0.1:1/vorl")
                                                         : QStringLiteral("http://127.0.0.1:%1/vorl").arg(server.Port());

    QCOMPARE(RunCheck(20000), expected);
    if (!requests.isEmpty()) {
        // Each outcome is told in an information box with a single Ok button.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().kind, UserDialogs::Request::INFORMATION);
        QCOMPARE(requests.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(requests.first().defaultButton, QMessageBox::Ok);
        QCOMPARE(requests.first().icon, QMessageBox::Information);
    }
    if (expected == QLatin1String("No updates available"))
        QCOMPARE(requests.first().text, QStringLiteral("No updates are available at this time."));
    if (expected == QLatin1String("Up to date"))
        QCOMPARE(requests.first().text, QStringLiteral("Vorl is already up to date.  Please check back later for updates."));
    if (expected == QLatin1String("Update Successful"))
        QCOMPARE(requests.first().text,
                 QStringLiteral("Vorl was updated successfully, please restart Vorl for updates to take place."));

    QFile file(program);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), installed ? newProgram : oldProgram);
    file.close();
    const QString aside = programDir.filePath(QStringLiteral("vorl_delete_me"));
    QCOMPARE(QFile::exists(aside), installed);
    if (installed) {
        QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup
                                       | QFile::WriteGroup | QFile::ExeGroup | QFile::ExeOwner),
                 QFile::ExeOwner);
        QFile old(aside);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), oldProgram);
    }
    // Nothing is left beside the program but the program and what it moved aside.
    QCOMPARE(QDir(programDir.path()).entryList(QDir::Files).size(), installed ? 2 : 1);
    // The check's network manager does not outlive the check.
    QTRY_VERIFY(fixture->gui->findChildren<QNetworkAccessManager*>().isEmpty());
}

void TestHelpMenu::hostileServer_data()
{
    QTest::addColumn<int>("program");    // ScriptedHttpServer::Behaviour for the program file
    QTest::addColumn<int>("signature");  // and for its ".sig"
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("reason");  // what the output window says after "The update check failed: "
    const QString noUpdates = QStringLiteral("No updates available");
    const QString mismatch = QStringLiteral("The update's signature does not match the update key.  Nothing was installed.");
    const QString idle = QStringLiteral("nothing of the file arrived for 1000 ms");
    const QString slow = QStringLiteral("the server sent less than 1024 bytes in 1000 ms");
    QTest::newRow("never answers") << int(ScriptedHttpServer::SILENT) << int(ScriptedHttpServer::NOT_FOUND)
                                   << noUpdates << idle;
    QTest::newRow("trickles its header") << int(ScriptedHttpServer::TRICKLE_HEADER)
                                         << int(ScriptedHttpServer::NOT_FOUND) << noUpdates << idle;
    // Headers with a newer date and then too little: a failed request all
    // the same.
    QTest::newRow("trickles the program") << int(ScriptedHttpServer::TRICKLE_BODY)
                                          << int(ScriptedHttpServer::NOT_FOUND) << noUpdates << slow;
    // Data in more than one window, then silence: ended a window after the
    // last byte, not at the end of the next whole window.
    QTest::newRow("stalls after data") << int(ScriptedHttpServer::PIECES_STALL) << int(ScriptedHttpServer::NOT_FOUND)
                                       << noUpdates << idle;
    // Each window is judged by what arrived in it, not since the start.
    QTest::newRow("trickles after data") << int(ScriptedHttpServer::PIECES_TRICKLE)
                                         << int(ScriptedHttpServer::NOT_FOUND) << noUpdates << slow;
    // Slow but steady over several windows is no stall: the download
    // completes and the check goes on to the (missing) signature.
    QTest::newRow("slow but steady") << int(ScriptedHttpServer::PIECES) << int(ScriptedHttpServer::NOT_FOUND)
                                     << mismatch << QString();
    QTest::newRow("signature without end") << int(ScriptedHttpServer::ANSWER) << int(ScriptedHttpServer::ENDLESS_BODY)
                                           << mismatch << QString();
}

void TestHelpMenu::hostileServer()
{
    QFETCH(int, program);
    QFETCH(int, signature);
    QFETCH(QString, expected);
    QFETCH(QString, reason);

    const QByteArray oldProgram("#!/bin/sh\necho old\n");
    // Sent in pieces, it spans more than one window.
    const QByteArray newProgram(8 * ScriptedHttpServer::pieceBytes, 'n');
    const QDateTime newer = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time()).addSecs(3600);
    server.SetRoute(QStringLiteral("/vorl"), {ScriptedHttpServer::Behaviour(program), newProgram, newer});
    server.SetRoute(QStringLiteral("/vorl.sig"), {ScriptedHttpServer::Behaviour(signature), QByteArray(), QDateTime()});
    QTemporaryDir programDir;
    const QString path = PlaceProgram(programDir, oldProgram);
    QVERIFY(!path.isEmpty());
    updateAddress = QStringLiteral("http://127.0.0.1:%1/vorl").arg(server.Port());
    const int window = 1000;
    fixture->gui->updateIdleMilliseconds = window;
    OutputInformation* output = OutputInformation::Instance();
    output->Setup();
    output->outputWindow->resize(800, 400);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(RunCheck(10000), expected);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    if (program == ScriptedHttpServer::PIECES_STALL)
        QVERIFY2(server.SinceLastPiece() < window * 3 / 2, qPrintable(QString::number(server.SinceLastPiece())));
    if (expected == QLatin1String("No updates available"))
        QCOMPARE(requests.first().text, QStringLiteral("No updates are available at this time."));
    const QString failed = QStringLiteral("The update check failed: ");
    if (reason.isEmpty())
        QVERIFY(!output->outputWindow->text().contains(failed));
    else
        QVERIFY2(output->outputWindow->text().contains(failed + reason + QLatin1Char('\n')),
                 qPrintable(output->outputWindow->text()));
    // The signature is refused long before it could fill the memory.
    QVERIFY2(server.Streamed() < 16 * 1024 * 1024, qPrintable(QString::number(server.Streamed())));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), oldProgram);
    QCOMPARE(QDir(programDir.path()).entryList(QDir::Files), QStringList{QStringLiteral("vorl")});
    QTRY_VERIFY(fixture->gui->findChildren<QNetworkAccessManager*>().isEmpty());
}

void TestHelpMenu::installFailure_data()
{
    QTest::addColumn<bool>("withProgram");
    QTest::addColumn<QString>("expected");  // "%1": the program's path
    // The executable is moved aside before the new file is written; a write
    // that fails then (the file size limit binds root too) must put it back.
    QTest::newRow("new file cannot be written") << true << "Oh no!  Could not open %1 for writing.";
    QTest::newRow("no program file") << false << "Could not determine vorl version.";
}

void TestHelpMenu::installFailure()
{
    QFETCH(bool, withProgram);
    QFETCH(QString, expected);

    QByteArray oldProgram;
    for (int i = 0; i < 256; ++i)
        oldProgram.append(char(i));
    QTemporaryDir programDir;
    QString program = programDir.filePath(QStringLiteral("vorl"));
    if (withProgram)
        QCOMPARE(PlaceProgram(programDir, oldProgram), program);
    const QByteArray update(64 * 1024, 'n');

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{4096, saved.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QString report;
    try {
        UpdateInstaller::Install(program, update);
    } catch (const QString& text) {
        report = text;
    }
    std::signal(SIGXFSZ, previous);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QCOMPARE(report, withProgram ? expected.arg(program) : expected);
    const QStringList left = QDir(programDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left, withProgram ? QStringList{QStringLiteral("vorl")} : QStringList());
    if (withProgram) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), oldProgram);
    }
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
