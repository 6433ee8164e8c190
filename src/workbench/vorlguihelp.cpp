// The Help menu of the main window: the About box, the documentation and the
// update check.
#include "ui_about.h"
#include "volume/volume.h"
#include "workbench/boundedreply.h"
#include "workbench/buildinfo.h"
#include "workbench/documentopener.h"
#include "workbench/reportboundary.h"
#include "workbench/settingsvalues.h"
#include "workbench/updateinstaller.h"
#include "workbench/updatesignature.h"
#include "workbench/userdialogs.h"
#include "workbench/vorlgui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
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
    // The guide beside the program, else the online one: each is handed to
    // the desktop's opener in turn, and the box tells when neither opened.
    QStringList addresses;
    const QDir dir = Volume::ApplicationDir(true);
    const QString guide = dir.absoluteFilePath(QStringLiteral("Docs/index.html"));
    if (dir.exists(QStringLiteral("Docs")))
        addresses.append(QUrl::fromLocalFile(guide).toString(QUrl::FullyEncoded));
    if (!docsAddress.isEmpty())
        addresses.append(docsAddress);
    // The box names where the guide is, the local one also where no address
    // is set, so that the user can open it by hand.
    QStringList named{QDir::toNativeSeparators(guide)};
    if (!docsAddress.isEmpty())
        named.append(docsAddress);
    const QString failure = tr("Could not load local or online documentation.  Please visit ")
                            + named.join(tr(" or ")) + QStringLiteral(" .");
    auto* opener = new DocumentOpener(addresses, this);
    connect(opener, &DocumentOpener::Finished, this, [this, failure](bool opened) {
        ReportBoundary::Guard([this, opened, failure]() {
            if (!opened)
                ShowMessage(this, tr("Error"), failure);
        });
    });
    opener->Start();
}

void VorlGui::CheckForUpdates()
{
    // The manager serves this one check; the check's end frees it.
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply* finished) {
        ReportBoundary::Guard([this, finished]() { UpdateCheckFinished(finished); });
    });
    BoundedReply::Bound(manager->get(QNetworkRequest(QUrl(updateAddress))), UpdateInstaller::maxUpdateSize,
                        updateIdleMilliseconds);
}

void VorlGui::UpdateCheckFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    // The check ends here unless the signature is still to come.
    auto endCheck = qScopeGuard([reply]() { reply->manager()->deleteLater(); });
    const QDateTime modified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed request, even one whose header promised a newer file, has no
    // update to offer; the reason goes to the output window.
    const bool failed = reply->error() != QNetworkReply::NoError || status != 200;
    if (!modified.isValid() || failed) {
        if (failed) {
            const QString refusal = BoundedReply::Refusal(reply);
            OutputMessage(tr("The update check failed: %1\n").arg(refusal.isEmpty() ? reply->errorString() : refusal));
        }
        UserDialogs::Information(this, tr("No updates available"), tr("No updates are available at this time."));
        return;
    }
    const QDateTime built = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time());
    if (built >= modified) {
        UserDialogs::Information(this, tr("Up to date"),
                                 tr("Vorl is already up to date.  Please check back later for updates."));
        return;
    }

    if (updatePublicKey.trimmed().isEmpty())
        throw tr("Updates cannot be verified: no update key (updatePublicKey) is configured.  Nothing was installed.");
    const QByteArray body = reply->readAll();
    if (body.isEmpty() || body.size() > UpdateInstaller::maxUpdateSize)
        throw tr("The update is not a program file.  Nothing was installed.");

    // The detached signature lies beside the program file.
    QNetworkReply* signature = reply->manager()->get(QNetworkRequest(QUrl(updateAddress + QStringLiteral(".sig"))));
    BoundedReply::Bound(signature, UpdateSignature::maxSize, updateIdleMilliseconds);
    disconnect(reply->manager(), &QNetworkAccessManager::finished, this, nullptr);
    connect(signature, &QNetworkReply::finished, this, [this, body, signature]() {
        ReportBoundary::Guard([this, body, signature]() { InstallUpdate(body, signature); });
    });
    endCheck.dismiss();
}

void VorlGui::InstallUpdate(const QByteArray& body, QNetworkReply* signatureReply)
{
    // The check ends here; its replies go with the manager.
    signatureReply->manager()->deleteLater();
    QDateTime signedMoment;
    if (signatureReply->error() == QNetworkReply::NoError
        && signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        signedMoment = UpdateSignature::SignedMoment(body, signatureReply->readAll(), updatePublicKey);
    }
    if (!signedMoment.isValid())
        throw tr("The update's signature does not match the update key.  Nothing was installed.");
    // The signed build moment, not the server's date, proves the update newer.
    const QDateTime built = BuildInfo::Moment(BuildInfo::Date(), BuildInfo::Time());
    if (signedMoment <= built) {
        const QString shown = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        throw tr("The update is no newer than this build: it was built %1, this build %2.  Nothing was installed.")
            .arg(signedMoment.toString(shown), built.toString(shown));
    }
    const QString executable =
        updateExecutable.isEmpty() ? QCoreApplication::applicationFilePath() : updateExecutable;
    UpdateInstaller::Install(executable, body);
    UserDialogs::Information(this, tr("Update Successful"),
                             tr("Vorl was updated successfully, please restart Vorl for updates to take place."));
}
