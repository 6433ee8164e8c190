#include "workbench/vorlgui.h"

#include "tools/tool.h"
#include "tools/toolalias.h"
#include "volume/volume.h"
#include "volume/volumeindex.h"
#include "workbench/runmode.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

namespace {

VorlGui* instance = nullptr;

QMutex& MessageMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

VorlGui::VorlGui()
{
    volume = new Volume;
    instance = this;
    VolumeIndex::InitPathTags();
}

VorlGui::~VorlGui()
{
    qDeleteAll(Tool::toolList);
    Tool::toolList.clear();
    delete messageBox;
    messageBox = nullptr;
    delete volume;
    volume = nullptr;
    qDeleteAll(ToolAlias::aliasTable);
    ToolAlias::aliasTable.clear();
    if (instance == this)
        instance = nullptr;
}

VorlGui* VorlGui::GetInstance()
{
    return instance;
}

void VorlGui::ShowMessage(QWidget* parent, const QString& title, const QString& text)
{
    if (instance) {
        instance->DisplayMessage(parent, title, text);
        return;
    }
    // No window to show it in yet: the self-test still fails with the text,
    // the interactive workbench leaves it on standard error.
    if (runMode != RUN_NORMAL)
        throw text;
    qWarning("%s: %s", qPrintable(title), qPrintable(text));
}

void VorlGui::DisplayMessage(QWidget* /*parent*/, const QString& title, const QString& text)
{
    QMutex& mutex = MessageMutex();
    {
        QMutexLocker locker(&mutex);
    }
    if (runMode != RUN_NORMAL)
        throw text;

    // Boxes live on the GUI thread only; a worker waits there for the answer.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, title, text]() { DisplayMessage(nullptr, title, text); },
            Qt::BlockingQueuedConnection);
        return;
    }

    QMessageBox* box = nullptr;
    {
        QMutexLocker locker(&mutex);
        QString merged = text;
        if (messageBox) {
            const QString old = messageBox->text();
            merged = old.contains(text) ? old + QLatin1Char('.') : old + text;
            // Deleting the open box ends its modal loop; the merged one replaces it.
            delete messageBox;
            messageBox = nullptr;
        }
        box = new QMessageBox(QMessageBox::Warning, title, merged, QMessageBox::NoButton, nullptr,
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        messageBox = box;
    }

    box->exec();

    QMutexLocker locker(&mutex);
    delete messageBox;
    messageBox = nullptr;
}

QStringList VorlGui::GetSelectedChannels(bool refresh)
{
    if (!selectedChannelsCached || refresh) {
        selectedChannels.clear();
        static const QRegularExpression boxName(QStringLiteral("^channelSelect"));
        const QList<QCheckBox*> boxes = findChildren<QCheckBox*>(boxName);
        for (const QCheckBox* box : boxes) {
            if (box->isChecked())
                selectedChannels.append(box->text());
        }
        selectedChannelsCached = true;
    }
    return selectedChannels;
}

void VorlGui::OutputMessage(const QString& text, int /*lines*/)
{
    qInfo("%s", qPrintable(text));
}
