#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The stand-ins for the outside tools, run as the workbench runs them: from
// the volume root (here a temporary directory) with the catalog's flags.
class TestStandins : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exitCodes_data();
    void exitCodes();
    void assembledImage_data();
    void assembledImage();
    void assembledTiles();
    void fftMosaic();
    void stosChain();
    void perImageTools_data();
    void perImageTools();
    void fault_data();
    void fault();
    void faultHang();

private:
    // What Run reports. The defaults, code -1 and CrashExit, are what a caller sees when the
    // process did not finish within Run's wait, because Run then returns the struct unfilled.
    struct Result
    {
        int code = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out;
        QString err;
    };

    Result Run(const QString& program, const QStringList& arguments, const QString& fault = QString());
    void Start(QProcess& process, const QString& program, const QStringList& arguments, const QString& fault);
    QString Path(const QString& name) const;
    static void WriteText(const QString& path, const QByteArray& text);

    // Owned by the test object. init creates it before each test and cleanup deletes it after, so
    // no test sees another's files.
    QTemporaryDir* dir = nullptr;
};

namespace {

// Indexed by tile number: tile i is filled with colour i, and assembledImage expects colour i in
// corner i of the result.
const QColor tileColours[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};

// Four 16 x 16 tiles on a 2 x 2 grid that overlap by 4 pixels: 28 x 28.
const QByteArray tilesMosaic = "format_version_number: 1\n"
                               "number_of_images: 4\n"
                               "pixel_spacing: 1\n"
                               "use_std_mask: 0\n"
                               "image:\nimg/t0.png\n"
                               "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 0 0 8 8\n"
                               "image:\nimg/t1.png\n"
                               "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -12 0 8 8\n"
                               "image:\nimg/t2.png\n"
                               "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 0 -12 8 8\n"
                               "image:\nimg/t3.png\n"
                               "LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -12 -12 8 8\n"
                               "\n";

// Shared by exitCodes, fault and faultHang. The fault tests check whether its -save target,
// out/C01_assembled.png, exists afterwards. -sp comes last, so one more value appended to the list
// becomes a second -sp value.
const QStringList assembleArguments = {"-save", "out/C01_assembled.png", "-image_dir", "img",
                                       "-load", "tiles.mosaic",          "-sp",        "1"};

} // namespace

void TestStandins::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // The tiles go under img, which matches both the -image_dir value and the image paths in the
    // mosaic text.
    QVERIFY(QDir(dir->path()).mkdir("img"));
    for (int i = 0; i < 4; ++i) {
        QImage tile(16, 16, QImage::Format_RGB32);
        tile.fill(tileColours[i]);
        QVERIFY(tile.save(Path(QString("img/t%1.png").arg(i))));
    }
    WriteText(Path("tiles.mosaic"), tilesMosaic);
    // Identical to tiles.mosaic except that the fourth entry names a file that is never written;
    // assemble must then exit with code 2.
    WriteText(Path("broken.mosaic"), QByteArray(tilesMosaic).replace("img/t3.png", "img/missing.png"));
}

void TestStandins::cleanup()
{
    // A failed test's directory stays on disk so its files can be inspected.
    if (QTest::currentTestFailed())
        dir->setAutoRemove(false);
    delete dir;
    dir = nullptr;
}

QString TestStandins::Path(const QString& name) const
{
    // Relative names resolve against the temporary directory, which is also the child's working
    // directory, so test paths and tool arguments name the same files.
    return QDir(dir->path()).filePath(name);
}

void TestStandins::WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // QVERIFY and QCOMPARE return only from this helper on failure, not from the calling test, but
    // QTest still records the failure.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

void TestStandins::Start(QProcess& process, const QString& program, const QStringList& arguments, const QString& fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a fault setting inherited from the surrounding environment cannot
    // affect a run; an empty fault therefore means no fault at all.
    environment.remove("VORL_STANDIN_FAULT");
    if (!fault.isEmpty())
        environment.insert("VORL_STANDIN_FAULT", fault);
    process.setProcessEnvironment(environment);
    // The tools run from the directory root, so every relative argument, such as img or out/...,
    // is resolved inside it.
    process.setWorkingDirectory(dir->path());
    process.start(QDir(VORL_TOOLS_DIR).filePath(program), arguments);
}

TestStandins::Result TestStandins::Run(const QString& program, const QStringList& arguments, const QString& fault)
{
    QProcess process;
    Start(process, program, arguments, fault);
    Result result;
    // 60 seconds. On timeout the default Result comes back, and its CrashExit status fails any
    // check expecting NormalExit; the unfinished process is killed when the QProcess object is
    // destroyed.
    if (!process.waitForFinished(60000))
        return result;
    result.code = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// In these rows, 0 means success, 1 means a malformed command line (missing, unknown, stray or
// badly valued flags) and 2 means an input file or directory that does not exist.
void TestStandins::exitCodes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::newRow("assemble") << "qv-assemble" << assembleArguments << 0;
    QTest::newRow("assemble, flags in another order")
        << "qv-assemble" << QStringList{"-sp", "1", "-load", "tiles.mosaic", "-image_dir", "img", "-save", "a.png"} << 0;
    QTest::newRow("assemble without -load")
        << "qv-assemble" << QStringList{"-save", "a.png", "-image_dir", "img"} << 1;
    QTest::newRow("assemble, unknown flag") << "qv-assemble" << (assembleArguments + QStringList{"-bogus"}) << 1;
    QTest::newRow("assemble, value before any flag") << "qv-assemble" << (QStringList{"stray"} + assembleArguments) << 1;
    // assembleArguments ends with -sp 1, so appending "2" gives -sp two values.
    QTest::newRow("assemble, -sp with two values") << "qv-assemble" << (assembleArguments + QStringList{"2"}) << 1;
    QTest::newRow("assemble, -sp not a number")
        << "qv-assemble" << QStringList{"-save", "a.png", "-image_dir", "img", "-load", "tiles.mosaic", "-sp", "x"} << 1;
    QTest::newRow("assemble, missing mosaic")
        << "qv-assemble" << QStringList{"-save", "a.png", "-image_dir", "img", "-load", "none.mosaic"} << 2;
    QTest::newRow("assemble, missing tile")
        << "qv-assemble" << QStringList{"-save", "a.png", "-image_dir", "img", "-load", "broken.mosaic"} << 2;
    QTest::newRow("fft, missing image directory")
        << "qv-fft" << QStringList{"-save", "base.mosaic", "-data_dir", "none", "-sp", "1"} << 2;
    QTest::newRow("refine-grid")
        << "qv-refine-grid"
        << QStringList{"-save", "grid.mosaic", "-image_dir", "img", "-load", "tiles.mosaic", "-mesh", "16", "16"} << 0;
    QTest::newRow("prune without its required -tolerance")
        << "qv-prune" << QStringList{"-load", "tiles.mosaic", "-save", "p.mosaic", "-image_dir", "img"} << 1;
    QTest::newRow("stos-brute with one -load")
        << "qv-stos-brute" << QStringList{"-save", "b.stos", "-image_dirs", "img", "-load", "tiles.mosaic"} << 1;
    QTest::newRow("he.py") << "he.py" << QStringList{"--save", "he.png", "--load", "img/t0.png"} << 0;
    QTest::newRow("he.py, missing image") << "he.py" << QStringList{"--save", "he.png", "--load", "img/none.png"} << 2;
    QTest::newRow("he.py without --save") << "he.py" << QStringList{"--load", "img/t0.png"} << 1;
    // weight_mip.py takes its save path in the --save=value form, with no separate value argument.
    QTest::newRow("weight_mip.py without --load") << "weight_mip.py" << QStringList{"--b2t", "--save=w.png"} << 1;
    QTest::newRow("weight_mip.py with both directions")
        << "weight_mip.py" << QStringList{"--b2t", "--t2b", "--save=w.png", "--load", "img/t0.png"} << 1;
}

void TestStandins::exitCodes()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    const Result result = Run(program, arguments);
    // The status is checked first, so a crash is not mistaken for an exit code.
    QCOMPARE(result.status, QProcess::NormalExit);
    QVERIFY2(result.code == code, qPrintable(QString("exit %1: %2").arg(result.code).arg(result.err)));
    // A successful run must report its final progress line; a failing run must prefix its error
    // text with the program name and ": ".
    if (code == 0)
        QVERIFY2(result.out.contains("Tool Percentage: 1\n"), qPrintable(result.out));
    else
        QVERIFY(result.err.startsWith(program + ": "));
}

void TestStandins::assembledImage_data()
{
    QTest::addColumn<QString>("spacing");
    QTest::addColumn<int>("side");
    // The 28-pixel mosaic gives a 28-pixel image at spacing 1 and 28 / 2 = 14 pixels at spacing 2.
    QTest::newRow("full size") << "1" << 28;
    QTest::newRow("downsampled by 2") << "2" << 14;
}

void TestStandins::assembledImage()
{
    QFETCH(QString, spacing);
    QFETCH(int, side);
    const Result result = Run("qv-assemble", {"-save", "out/C01_assembled.png", "-image_dir", "img", "-load",
                                              "tiles.mosaic", "-sp", spacing, "-mask", "out/C01_mask.png"});
    QCOMPARE(result.code, 0);
    // Exactly four task-progress lines are expected, matching the mosaic's four images.
    QCOMPARE(result.out.count("Task Percentage: "), 4);

    const QImage image(Path("out/C01_assembled.png"));
    QCOMPARE(image.size(), QSize(side, side));
    // Each corner shows the tile placed there; later tiles cover the overlap.
    const int near = side / 10;
    const int far = side - 1 - side / 10;
    QCOMPARE(image.pixelColor(near, near), tileColours[0]);
    QCOMPARE(image.pixelColor(far, near), tileColours[1]);
    QCOMPARE(image.pixelColor(near, far), tileColours[2]);
    QCOMPARE(image.pixelColor(far, far), tileColours[3]);

    const QImage mask(Path("out/C01_mask.png"));
    QCOMPARE(mask.size(), image.size());
    // The centre lies inside the tiled area, so the mask must be white there.
    QCOMPARE(mask.pixelColor(side / 2, side / 2), QColor(Qt::white));
}

void TestStandins::assembledTiles()
{
    // A 28-pixel mosaic cut into 10-pixel tiles needs 3 columns and 3 rows, so the grid width is
    // 3, the last tile is X002_Y002, and even that edge tile keeps the full 10 x 10 size.
    const Result result = Run("qv-assemble", {"-save", "Tiled_C01/001/override.mosaic", "-image_dir", "img", "-load",
                                              "tiles.mosaic", "-tilesize", "10", "10"});
    QCOMPARE(result.code, 0);
    QFile description(Path("Tiled_C01/001/override.mosaic"));
    QVERIFY(description.open(QIODevice::ReadOnly));
    const QByteArray xml = description.readAll();
    QVERIFY2(xml.contains("GridDimX=\"3\"") && xml.contains("TileXDim=\"10\""), xml.constData());
    QCOMPARE(QImage(Path("Tiled_C01/001/Tile_X002_Y002.png")).size(), QSize(10, 10));
}

void TestStandins::fftMosaic()
{
    const Result result = Run("qv-fft", {"-save", "out/base.mosaic", "-data_dir", "img", "-sp", "1", "-ol", "25%", "1.0"});
    QCOMPARE(result.code, 0);
    QFile file(Path("out/base.mosaic"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    QCOMPARE(lines.mid(0, 4), QStringList({"format_version_number: 1", "number_of_images: 4", "pixel_spacing: 1",
                                           "use_std_mask: 0"}));
    // 4 header lines plus 3 lines per image gives 16, then the empty closing line and the empty
    // string that split leaves after the final newline, for 18 in all.
    QCOMPARE(lines.size(), 4 + 4 * 3 + 2); // the entries, the closing empty line, the end
    // Index 7 starts the second entry, whose transform must match the one tiles.mosaic gives t1.
    QCOMPARE(lines[4 + 3], QString("image:"));
    QCOMPARE(lines[4 + 4], QString("img/t1.png"));
    QCOMPARE(lines[4 + 5], QString("LegendrePolynomialTransform_double_2_2_1 vp 6 1 0 1 1 1 0 fp 4 -12 0 8 8"));
    QCOMPARE(lines[16], QString());
}

// The chain runs in order: brute-force alignment of each section pair, grid refinement of the 3 ->
// 2 pair, accumulation of both pairs into mesh files, and finally rendering all three sections
// into one frame with stom.
void TestStandins::stosChain()
{
    // Sections 1 <- 2 <- 3: section 1 is the tile mosaic, 2 and 3 single tiles.
    QCOMPARE(Run("qv-stos-brute", {"-save", "0002_0001_brute.stos", "-image_dirs", "img", "img", "-load",
                                   "tiles.mosaic", "img/t1.png", "-sp", "1"})
                 .code,
             0);
    // -shift fixes this pair's translation at 3 -4, which the cascade check below depends on.
    QCOMPARE(Run("qv-stos-brute", {"-save", "0003_0002_brute.stos", "-image_dirs", "img", "img", "-load",
                                   "img/t1.png", "img/t2.png", "-shift", "3", "-4"})
                 .code,
             0);
    QFile brute(Path("0002_0001_brute.stos"));
    QVERIFY(brute.open(QIODevice::ReadOnly));
    const QByteArray stos = brute.readAll();
    QVERIFY2(stos.contains("control_extent: 28 28\n") && stos.contains("translation: 6 6\n"), stos.constData());

    QCOMPARE(Run("qv-stos-grid", {"-save", "0003_0002_grid.stos", "-image_dirs", "img", "img", "-slice_dirs", ".", ".",
                                  "-load", "0003_0002_brute.stos", "-it", "4"})
                 .code,
             0);
    // Two loads produce two saves. The second save holds the 3 -> 2 transform combined with the 2
    // -> 1 one.
    QCOMPARE(Run("qv-add-transforms", {"-save", "0002_0001_mesh.stos", "0003_0002_mesh.stos", "-slice_dirs", ".", ".",
                                       ".", "-load", "0002_0001_brute.stos", "0003_0002_grid.stos"})
                 .code,
             0);
    QFile mesh(Path("0003_0002_mesh.stos"));
    QVERIFY(mesh.open(QIODevice::ReadOnly));
    // The cascade check works because 6 + 3 = 9 and 6 - 4 = 2.
    QVERIFY2(mesh.readAll().contains("translation: 9 2\n"), "the cascade adds up 6 6 and 3 -4");

    const Result stom = Run("qv-stom", {"-save", "stom_C01_0001", "stom_C01_0002", "stom_C01_0003", "-image_dirs", "0",
                                        "img,img", "1", "img", "2", "img", "-load", "0002_0001_mesh.stos",
                                        "0003_0002_mesh.stos", "-preadded"});
    QCOMPARE(stom.code, 0);
    // Every section is rendered at the 28 x 28 extent of section 1's mosaic.
    for (const QString name : {"stom_C01_0001", "stom_C01_0002", "stom_C01_0003"})
        QCOMPARE(QImage(Path(name)).size(), QSize(28, 28));
    // Section 3 (blue) lies at 9, 2 in the frame of section 1.
    QCOMPARE(QImage(Path("stom_C01_0003")).pixelColor(10, 3), QColor(Qt::blue));
    QCOMPARE(QImage(Path("stom_C01_0003")).pixelColor(5, 3), QColor(Qt::black));
}

void TestStandins::perImageTools_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::newRow("qv-blob") << "qv-blob" << QStringList{"-save", "C01_Blob/001/t0.png", "-load", "img/t0.png", "-r", "2"}
                             << "C01_Blob/001/t0.png";
    // -window is given two empty values.
    QTest::newRow("qv-clahe") << "qv-clahe"
                              << QStringList{"-save", "C01_Clahe/001/t0.png", "-load", "img/t0.png", "-window", "", ""}
                              << "C01_Clahe/001/t0.png";
    QTest::newRow("he.py") << "he.py" << QStringList{"--save", "C01_HE/001/t0.png", "--load", "img/t0.png"}
                           << "C01_HE/001/t0.png";
    QTest::newRow("combine_images.py")
        << "combine_images.py" << QStringList{"--save=avg/t0.png", "--load", "img/t0.png", "img/t1.png"} << "avg/t0.png";
    // Here the --save= flag and its value are separate arguments.
    QTest::newRow("mip_images.py, --save= apart from its value")
        << "mip_images.py" << QStringList{"--save=", "mip/t0.png", "--load", "img/t0.png", "img/t1.png"} << "mip/t0.png";
    QTest::newRow("weight_mip.py") << "weight_mip.py"
                                   << QStringList{"--t2b", "--save=w/t0.png", "--load", "img/t0.png", "img/t1.png"}
                                   << "w/t0.png";
}

void TestStandins::perImageTools()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    const Result result = Run(program, arguments);
    QVERIFY2(result.code == 0, qPrintable(result.err));
    // Each per-image tool must print its starting progress line first and write an output image of
    // the same 16 x 16 size as its input tile.
    QVERIFY(result.out.startsWith("Tool Percentage: 0\n"));
    QCOMPARE(QImage(Path(output)).size(), QSize(16, 16));
}

// The fault string has the form program:action with an optional :code; a comma separates entries,
// and only the entry naming the running program applies. A fail without a code exits with 4. A
// crash ends in CrashExit, so its code column is left unchecked.
void TestStandins::fault_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("code");
    QTest::newRow("fail") << "qv-assemble" << "qv-assemble:fail" << false << 4;
    QTest::newRow("fail with a code") << "qv-assemble" << "qv-assemble:fail:100" << false << 100;
    QTest::newRow("entry for another program") << "qv-assemble" << "qv-fft:crash" << false << 0;
    QTest::newRow("second entry of a list") << "qv-assemble" << "qv-fft:crash,qv-assemble:fail:7" << false << 7;
    QTest::newRow("crash") << "qv-assemble" << "qv-assemble:crash" << true << 0;
    QTest::newRow("script fail") << "he.py" << "he.py:fail" << false << 4;
    QTest::newRow("script crash") << "he.py" << "he.py:crash" << true << 0;
}

void TestStandins::fault()
{
    QFETCH(QString, program);
    QFETCH(QString, fault);
    QFETCH(bool, crashes);
    QFETCH(int, code);
    // he.py takes its own flag syntax; every other program here runs with the standard assemble
    // arguments.
    const QStringList arguments =
        program == "he.py" ? QStringList{"--save", "he.png", "--load", "img/t0.png"} : assembleArguments;
    const Result result = Run(program, arguments, fault);
    QCOMPARE(result.status, crashes ? QProcess::CrashExit : QProcess::NormalExit);
    if (!crashes)
        QCOMPARE(result.code, code);
    // The assembled image may exist only when qv-assemble itself exited normally with code 0;
    // he.py never writes it.
    QCOMPARE(QFile::exists(Path("out/C01_assembled.png")), !crashes && code == 0 && program == "qv-assemble");
}

// With the hang fault, assemble prints its first progress line and then keeps running. The test
// kills it and confirms that no output image was left.
void TestStandins::faultHang()
{
    QProcess process;
    Start(process, "qv-assemble", assembleArguments, "qv-assemble:hang");
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForReadyRead(10000));
    QCOMPARE(process.readLine(), QByteArray("Tool Percentage: 0\n"));
    // The 300 ms wait only shows that the process is still running at that point; it is then
    // killed.
    QVERIFY(!process.waitForFinished(300));
    process.kill();
    QVERIFY(process.waitForFinished());
    QVERIFY(!QFile::exists(Path("out/C01_assembled.png")));
}

QTEST_GUILESS_MAIN(TestStandins)
#include "tst_standins.moc"
