/*
 * Tests the channel selection tool in two ways. One runs it directly and records each signal as a
 * string, in order, to compare with the expected sequence. The other queues it through the main
 * window and then checks the volume's channel and downsample lists and what the window has
 * selected.
 */
#include "volumefixture.h"

#include "internaltoolrunner.h"
#include "internaltools/channelselect.h"

#include <QComboBox>
#include <QTest>

#include <memory>

// The channel selection tool: what it asks of the main window and the
// volume, in which order, and what the window shows afterwards.
class TestChannelSelect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emissions_data();
    void emissions();
    void createdNamesEndSelected();

private:
    std::unique_ptr<VolumeFixture> fixture;
};

void TestChannelSelect::init()
{
    fixture = std::make_unique<VolumeFixture>();
}

void TestChannelSelect::cleanup()
{
    fixture.reset();
}

void TestChannelSelect::emissions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("events");
    // With no arguments, only the progress signal is sent.
    QTest::newRow("nothing") << QStringList{} << QStringList{"progress 0.5"};
    // Repeated -channels flags add up into one emission, and the duplicate A is kept.
    QTest::newRow("channels accumulate") << QStringList{"-channels", "A", "B", "-channels", "C", "A"}
                                         << QStringList{"progress 0.5", "channels A,B,C,A"};
    // Only the last -downsample value is sent.
    QTest::newRow("later downsample wins") << QStringList{"-downsample", "002", "-downsample", "004"}
                                           << QStringList{"progress 0.5", "downsample 004"};
    // The creation flags come first in the arguments, yet their signals follow the selection. A
    // refresh then comes before the created names are selected in place of the given ones.
    QTest::newRow("created after selected")
        << QStringList{"-createDownsample", "016", "-createChannel", "New", "-channels", "A", "-downsample", "002"}
        << QStringList{"progress 0.5",       "channels A",  "downsample 002", "add channels New",
                       "add downsamples 016", "refresh",     "channels New",   "downsample 016"};
    // With nothing selected and no downsample created, no downsample signal is sent.
    QTest::newRow("created channel alone") << QStringList{"-createChannel", "New"}
                                           << QStringList{"progress 0.5", "add channels New", "refresh",
                                                          "channels New"};
}

void TestChannelSelect::emissions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, events);
    ChannelSelect tool;
    QStringList seen;
    // Every lambda appends to the same list, so the order in seen is the order of emission.
    connect(&tool, &InternalTool::SetToolProgress, this, [&](double p) { seen << "progress " + QString::number(p); });
    connect(&tool, &ChannelSelect::ChannelsChanged, this, [&](const QStringList& c) { seen << "channels " + c.join(','); });
    connect(&tool, &ChannelSelect::DownsampleChanged, this, [&](const QString& d) { seen << "downsample " + d; });
    connect(&tool, &InternalTool::AddChannels, this, [&](const QStringList& c) { seen << "add channels " + c.join(','); });
    connect(&tool, &InternalTool::AddDownsamples, this,
            [&](const QStringList& d) { seen << "add downsamples " + d.join(','); });
    connect(&tool, &InternalTool::RefreshDropdownDialogs, this, [&]() { seen << "refresh"; });
    // The task wraps only the arguments and is freed when the row ends.
    std::unique_ptr<QueuedTask> task(MakeTask(arguments, {}));

    QCOMPARE(RunInternalTool(&tool, *task), QProcess::NormalExit);
    QCOMPARE(seen, events);
}

// Through the queue and the real main window: a created channel and
// downsample exist in the volume and are what the window has selected.
void TestChannelSelect::createdNamesEndSelected()
{
    // Starting from two existing names with C02 selected shows that the selection moves to the
    // created ones.
    fixture->volume->AddChannels({"C01", "C02"});
    fixture->volume->AddDownsamples({"001", "002"});
    fixture->gui->RefreshDropdownDialogs();
    fixture->gui->SetSelectedChannels({"C02"});

    fixture->gui->QueueFunction(new ChannelSelect, {"-createChannel", "C03", "-createDownsample", "016"}, "select",
                                nullptr, {}, {}, -1);
    fixture->gui->RunQueue();
    // QTRY_VERIFY keeps processing events until the queued task has finished or the timeout ends.
    QTRY_VERIFY(!fixture->gui->HasRunningTasks());

    QCOMPARE(fixture->volume->GetChannelList(), QStringList({"C01", "C02", "C03"}));
    // The created downsample is appended after the existing ones, not sorted in among them.
    QCOMPARE(fixture->volume->GetDownsampleList(), QStringList({"001", "002", "016"}));
    QCOMPARE(fixture->gui->GetSelectedChannels(true), QStringList{"C03"});
    QCOMPARE(fixture->gui->downsampleComboBox->currentText(), QString("016"));
}

QTEST_MAIN(TestChannelSelect)
#include "tst_channelselect.moc"
