#include "volumefixture.h"

#include "ui_about.h"
#include "workbench/buildinfo.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/updateinstaller.h"
#include "workbench/userdialogs.h"

#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <openssl/evp.h>

#include <memory>
#include <utime.h>

// The Help menu: the About box, the documentation and the update check
// against a real HTTP server on loopback.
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
    void updateCheck_data();
    void updateCheck();

private:
    // Signs `body` with the test's key.
    QByteArray Sign(const QByteArray& body) const;
    // Serves `body` as "vorl" with the given modification time, and `signature`
    // beside it when not empty.
    void Serve(const QByteArray& body, const QDateTime& modified, const QByteArray& signature);

    std::unique_ptr<VolumeFixture> fixture;
    QList<UserDialogs::Request> requests;
    QSet<QString> openable;
    QTemporaryDir served;
    QProcess server;
    int port = 0;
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

    // python3's http.server sends "Last-Modified" from the file's time.
    server.setWorkingDirectory(served.path());
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    QVERIFY(server.waitForStarted());
    const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT(serving.match(QString::fromLatin1(server.peek(4096))).hasMatch(), 10000);
    port = serving.match(QString::fromLatin1(server.readAll())).captured(1).toInt();
}

void TestHelpMenu::cleanupTestCase()
{
    server.kill();
    server.waitForFinished();
    EVP_PKEY_free(key);
}

void TestHelpMenu::init()
{
    fixture = std::make_unique<VolumeFixture>();
    requests.clear();
    openable.clear();
    UserDialogs::SetHandler([this](const UserDialogs::Request& request) {
        requests.append(request);
        UserDialogs::Answer answer;
        if (request.kind == UserDialogs::Request::OPEN_EXTERNAL && openable.contains(request.text))
            answer.button = QMessageBox::Ok;
        return answer;
    });
    ReportBoundary::ClearPending();
    updatePublicKey = publicKey;
}

void TestHelpMenu::cleanup()
{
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

void TestHelpMenu::documentation_data()
{
    QTest::addColumn<bool>("localDocs");
    QTest::addColumn<bool>("localOpens");
    QTest::addColumn<bool>("onlineOpens");
    QTest::addColumn<QString>("opened");
    QTest::newRow("local") << true << true << false << "local";
    QTest::newRow("local fails, online") << true << false << true << "online";
    QTest::newRow("no local, online") << false << false << true << "online";
    QTest::newRow("neither") << false << false << false << "";
}

void TestHelpMenu::documentation()
{
    QFETCH(bool, localDocs);
    QFETCH(bool, localOpens);
    QFETCH(bool, onlineOpens);
    QFETCH(QString, opened);
    const QDir programDir = Volume::ApplicationDir(true);
    const QString index = programDir.absoluteFilePath(QStringLiteral("Docs/index.html"));
    QDir(programDir.absoluteFilePath(QStringLiteral("Docs"))).removeRecursively();
    if (localDocs)
        QVERIFY(programDir.mkdir(QStringLiteral("Docs")));
    docsAddress = QStringLiteral("http://127.0.0.1:1/docs/index.html");
    if (localOpens)
        openable.insert(QUrl::fromLocalFile(index).toString());
    if (onlineOpens)
        openable.insert(docsAddress);

    QString report;
    try {
        fixture->gui->Docs();
    } catch (const QString& text) {
        report = text;
    }
    QDir(programDir.absoluteFilePath(QStringLiteral("Docs"))).removeRecursively();

    QString last = requests.isEmpty() ? QString() : requests.last().text;
    if (opened == QLatin1String("local"))
        QCOMPARE(last, QUrl::fromLocalFile(index).toString());
    else if (opened == QLatin1String("online"))
        QCOMPARE(last, docsAddress);
    else
        QCOMPARE(report, QStringLiteral("Could not load local or online documentation.  Please visit "
                                        "http://127.0.0.1:1/docs/index.html ."));
    QCOMPARE(report.isEmpty(), !opened.isEmpty());
}

QByteArray TestHelpMenu::Sign(const QByteArray& body) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

void TestHelpMenu::Serve(const QByteArray& body, const QDateTime& modified, const QByteArray& signature)
{
    const QDir dir(served.path());
    QFile::remove(dir.filePath(QStringLiteral("vorl")));
    QFile::remove(dir.filePath(QStringLiteral("vorl.sig")));
    if (body.isEmpty())
        return;
    QFile file(dir.filePath(QStringLiteral("vorl")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    const utimbuf times{modified.toSecsSinceEpoch(), modified.toSecsSinceEpoch()};
    QCOMPARE(utime(QFile::encodeName(file.fileName()).constData(), &times), 0);
    if (!signature.isEmpty()) {
        QFile sig(dir.filePath(QStringLiteral("vorl.sig")));
        QVERIFY(sig.open(QIODevice::WriteOnly));
        sig.write(signature);
    }
}

void TestHelpMenu::updateCheck_data()
{
    QTest::addColumn<int>("offset");      // seconds after the build moment
    QTest::addColumn<QString>("served");  // "signed", "bad signature", "unsigned", "none", "no server"
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("installed");
    QTest::newRow("same moment") << 0 << "signed" << true << "Up to date" << false;
    QTest::newRow("older") << -3600 << "signed" << true << "Up to date" << false;
    QTest::newRow("a second later") << 1 << "signed" << true << "Update Successful" << true;
    QTest::newRow("bad signature") << 3600 << "bad signature" << true
                                   << "The update's signature does not match the update key.  Nothing was installed."
                                   << false;
    QTest::newRow("no signature") << 3600 << "unsigned" << true
                                  << "The update's signature does not match the update key.  Nothing was installed."
                                  << false;
    QTest::newRow("no key") << 3600 << "signed" << false
                            << "Updates cannot be verified: no update key (updatePublicKey) is configured.  "
                               "Nothing was installed."
                            << false;
    QTest::newRow("no file") << 0 << "none" << true << "No updates available" << false;
    QTest::newRow("no answer") << 0 << "no server" << true << "No updates available" << false;
}

void TestHelpMenu::updateCheck()
{
    QFETCH(int, offset);
    QFETCH(QString, served);
    QFETCH(bool, withKey);
    QFETCH(QString, expected);
    QFETCH(bool, installed);

    const QByteArray oldProgram("#!/bin/sh\necho old\n");
    const QByteArray newProgram("#!/bin/sh\necho new\n");
    const QDateTime built = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time());
    QByteArray signature;
    if (served == QLatin1String("signed"))
        signature = Sign(newProgram);
    else if (served == QLatin1String("bad signature"))
        signature = Sign("something else");
    Serve(served == QLatin1String("none") ? QByteArray() : newProgram, built.addSecs(offset), signature);
    if (!withKey)
        updatePublicKey.clear();

    QTemporaryDir programDir;
    const QString program = programDir.filePath(QStringLiteral("vorl"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(oldProgram);
    file.close();
    fixture->gui->updateExecutable = program;
    updateAddress = served == QLatin1String("no server") ? QStringLiteral("http://127.0.0.1:1/vorl")
                                                         : QStringLiteral("http://127.0.0.1:%1/vorl").arg(port);

    fixture->gui->CheckForUpdates();
    QString report;
    QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty() || ReportBoundary::HasPending(), 20000);
    try {
        ReportBoundary::RethrowPending();
    } catch (const QString& text) {
        report = text;
    }
    const QString seen = requests.isEmpty() ? report : requests.first().title;
    QCOMPARE(seen, expected);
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
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
