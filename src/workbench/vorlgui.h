#pragma once

#include <QMainWindow>

class QMessageBox;
class Volume;

// The one main window of the workbench and the hub through which every
// subsystem reaches the user.
class VorlGui : public QMainWindow
{
    Q_OBJECT

public:
    VorlGui();
    ~VorlGui() override;

    // The published main window; null before one has been constructed.
    static VorlGui* GetInstance();

    // Reports an error to the user. Outside run mode 0 the text is thrown.
    static void ShowMessage(QWidget* parent, const QString& title, const QString& text);
    void DisplayMessage(QWidget* parent, const QString& title, const QString& text);

    Volume* GetVolume() const { return volume; }

    // The names of the ticked channel boxes, re-read when `refresh` is set.
    QStringList GetSelectedChannels(bool refresh);

public slots:
    void OutputMessage(const QString& text, int lines = -1);

private:
    Volume* volume = nullptr;
    bool selectedChannelsCached = false;
    QStringList selectedChannels;
    QMessageBox* messageBox = nullptr;
};
