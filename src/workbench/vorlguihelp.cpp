// The Help menu of the main window: the About box, the documentation and the
// update check.
#include "ui_about.h"
#include "volume/volume.h"
#include "workbench/buildinfo.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/updateinstaller.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

QDialog* VorlGui::CreateAboutDialog()
{
    auto* dialog = new QDialog(this);
    Ui::About form;
    form.setupUi(dialog);
    form.version->setText(tr("Version - ") + BuildInfo::Version());
    form.dateTime->setText(tr("Build Timestamp - ") + BuildInfo::Date() + QStringLiteral(", ") + BuildInfo::Time());
    return dialog;
}

void VorlGui::About()
{
    QDialog* dialog = CreateAboutDialog();
    dialog->exec();
    delete dialog;
}

void VorlGui::Docs()
{
    const QDir dir = Volume::ApplicationDir(true);
    if (dir.exists(QStringLiteral("Docs"))
        && UserDialogs::OpenExternal(QUrl::fromLocalFile(dir.absoluteFilePath(QStringLiteral("Docs/index.html"))))) {
        return;
    }
    if (!docsAddress.isEmpty() && UserDialogs::OpenExternal(QUrl(docsAddress)))
        return;
    ShowMessage(this, tr("Error"),
                tr("Could not load local or online documentation.  Please visit ") + docsAddress + QStringLiteral(" ."));
}

void VorlGui::CheckForUpdates()
{
    auto* manager = new QNetworkAccessManager(this);
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(updateAddress)));
    // A program file has a bounded size; a larger answer is no update.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > UpdateInstaller::maxUpdateSize)
            reply->abort();
    });
    connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply* finished) {
        ReportBoundary::Guard([this, finished]() { UpdateCheckFinished(finished); });
    });
}

void VorlGui::UpdateCheckFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    const QDateTime modified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (!modified.isValid()) {
        UserDialogs::Information(this, tr("No updates available"), tr("No updates are available at this time."));
        return;
    }
    const QDateTime built = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time());
    if (built >= modified) {
        UserDialogs::Information(this, tr("Up to date"),
                                 tr("Vorl is already up to date.  Please check back later for updates."));
        return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        throw tr("The update could not be downloaded: %1").arg(reply->errorString());
    if (updatePublicKey.trimmed().isEmpty())
        throw tr("Updates cannot be verified: no update key (updatePublicKey) is configured.  Nothing was installed.");
    const QByteArray body = reply->readAll();
    if (body.isEmpty() || body.size() > UpdateInstaller::maxUpdateSize)
        throw tr("The update is not a program file.  Nothing was installed.");

    // The detached signature lies beside the program file.
    QNetworkReply* signature = reply->manager()->get(QNetworkRequest(QUrl(updateAddress + QStringLiteral(".sig"))));
    disconnect(reply->manager(), &QNetworkAccessManager::finished, this, nullptr);
    connect(signature, &QNetworkReply::finished, this, [this, body, signature]() {
        ReportBoundary::Guard([this, body, signature]() { InstallUpdate(body, signature); });
    });
}

void VorlGui::InstallUpdate(const QByteArray& body, QNetworkReply* signatureReply)
{
    signatureReply->deleteLater();
    const QByteArray signature = signatureReply->read(1024);
    if (signatureReply->error() != QNetworkReply::NoError
        || signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
        || !UpdateInstaller::Verify(body, signature, updatePublicKey)) {
        throw tr("The update's signature does not match the update key.  Nothing was installed.");
    }
    const QString executable =
        updateExecutable.isEmpty() ? QCoreApplication::applicationFilePath() : updateExecutable;
    UpdateInstaller::Install(executable, body);
    UserDialogs::Information(this, tr("Update Successful"),
                             tr("Vorl was updated successfully, please restart Vorl for updates to take place."));
}
