/*
 * Checks the Tool objects, flags, menus and tool panel that the program builds, by reading its
 * global state after a fixture is set up. initTestCase must run first. It points pathToTools at a
 * temporary directory holding a ToolList.xml that contains only an empty Tools root, then creates
 * a VolumeFixture and builds its tool panel. The data-driven slots look tools up by uid through
 * Tool::GetTool and compare their fields with expected rows. Flags are compared as one-line text
 * signatures that FlagSignature builds by walking each flag's element tree through
 * ElementSignature. cleanupTestCase destroys the fixture and clears the shared toolPanelMap and
 * pathToTools.
 */
#include "volumefixture.h"

#include "tools/toolflag.h"
#include "tools/toolflagelement.h"
#include "workbench/settingsvalues.h"
#include "workbench/toolpanel.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLabel>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QTest>

#include <memory>

// The embedded tool catalog as the reader builds it: every tool with its
// fields, inputs, outputs and flags, the menus and the tool panel.
class TestEmbeddedTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tool_data();
    void tool();
    void flags_data();
    void flags();
    void uidConstants_data();
    void uidConstants();
    void defaultPipelineTools();
    void controlCounts_data();
    void controlCounts();
    void flagOrder_data();
    void flagOrder();
    void menusInCatalogOrder_data();
    void menusInCatalogOrder();
    void panelCells();

private:
    // Renders one element and, recursively, its children in the flag as text, so that a whole flag
    // can be compared as a single string.
    static QString ElementSignature(const ToolFlagElement* element, const ToolFlag* flag);
    static QString FlagSignature(const ToolFlag* flag);

    // Lives as long as the test object, so the directory that pathToTools names exists through
    // every slot and is removed on destruction.
    QTemporaryDir toolsDir;
    // Held by a pointer so that cleanupTestCase can destroy the fixture at a chosen point, before
    // the globals are cleared.
    std::unique_ptr<VolumeFixture> fixture;
};

void TestEmbeddedTools::initTestCase()
{
    // The file written is a Tools root with no children.
    VolumeFixture::WriteFile(toolsDir.filePath("ToolList.xml"), "<Tools/>");
    // The path is set before the fixture is created and the panel built, so anything they read
    // from pathToTools sees this directory.
    pathToTools = toolsDir.path();
    fixture = std::make_unique<VolumeFixture>();
    // panelCells reads toolPanelMap and the gui's toolGrabber grid after this call.
    fixture->gui->BuildToolPanel();
}

void TestEmbeddedTools::cleanupTestCase()
{
    // The fixture is destroyed first, and then the shared globals it worked with are cleared, so
    // no state from this run is left in them.
    fixture.reset();
    toolPanelMap.clear();
    pathToTools.clear();
}

void TestEmbeddedTools::tool_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shortDescription");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("execType");
    QTest::addColumn<int>("groupType");
    QTest::addColumn<bool>("runOnSection");
    QTest::addColumn<bool>("runPerImage");
    QTest::addColumn<bool>("runPerChannel");
    QTest::addColumn<bool>("singleRun");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("processCheck");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QString>("outputs");

    // Parameters follow the column order exactly, because addRow's stream must supply values in
    // the order the columns were added.
    auto row = [](int uid, const char* name, const char* shortDescription, const char* program, int execType,
                  int groupType, bool runOnSection, bool runPerImage, bool runPerChannel, bool singleRun, int threads,
                  const char* processCheck, const char* icon, const char* inputs, const char* outputs) {
        QTest::addRow("%d %s", uid, name)
            << uid << QString(name) << QString(shortDescription) << QString(program) << execType << groupType
            << runOnSection << runPerImage << runPerChannel << singleRun << threads << QString(processCheck)
            << QString(icon) << QString(inputs) << QString(outputs);
    };
    // Inputs read as type/name[value list] and outputs as type/name=value, each joined by ';'. FFT
    // has no inputs and one output of type mosaic named Mosaic.
    row(1, "FFT", "Mosaic Images with FFT", "qv-fft", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, false, false, -1, "", ":/icons/icon2.png", "", "mosaic/Mosaic=IndexDir:base.mosaic");
    row(2, "Translation Refinement", "Refine Mosaic Translation", "qv-refine-translate", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, false, false, -1, "", ":/icons/icon3.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "mosaic/Mosaic=IndexDir:translate.mosaic");
    row(3, "Grid Refinement", "Refine Mosaic using Grid Transformation", "qv-refine-grid", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, false, false, -1, "", ":/icons/icon4.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "mosaic/Mosaic=IndexDir:grid.mosaic");
    // Mosaic Override runs nothing: it has no program, no icon and no inputs, and one output named
    // Override.
    row(4, "Mosaic Override", "Override mosaic file", "", Tool::EXEC_NONE, Tool::GROUP_MOSAIC, false, false, false, false, -1, "", "", "", "mosaic/Override=IndexDir:override.mosaic");
    row(5, "Assemble into image", "Assemble Mosaic into Image", "qv-assemble", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, true, false, -1, "", ":/icons/icon5.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "image/Assembled=IndexDir:%Channel_assembled.png;mask/Mask=IndexDir:%Channel_mask.png");
    row(29, "Assemble into Idx", "Assemble Mosaic into Idx", "qv-assemble", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, true, false, -1, "", ":/icons/icon5.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "image/Idx=IndexDir:%Channel_assembled.idx;mask/Mask=IndexDir:%Channel_mask.idx");
    row(22, "Assemble into tiles", "Assemble Mosaic into Image Tiles", "qv-assemble", Tool::EXEC_PROCESS, Tool::GROUP_MOSAIC, false, false, true, false, -1, "", ":/icons/icon5Cut.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "mosaic/Assembled=ImageDir:override.mosaic");
    // Two inputs here: a mosaic input named Mosaic whose list pairs every section and slice
    // location with each image extension, and a mask input named Mask.
    row(6, "QV Stos Brute", "Slice to Slice Brute Force Registration", "qv-stos-brute", Tool::EXEC_PROCESS, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/icon6.png", "mosaic/Mosaic[SectionDir:*.mosaic,SliceDir:*.mosaic,SliceImage:*.mosaic,SectionImage:*.mosaic,SectionDir:*.jpg,SliceDir:*.jpg,SliceImage:*.jpg,SectionImage:*.jpg,SectionDir:*.jpeg,SliceDir:*.jpeg,SliceImage:*.jpeg,SectionImage:*.jpeg,SectionDir:*.tif,SliceDir:*.tif,SliceImage:*.tif,SectionImage:*.tif,SectionDir:*.tiff,SliceDir:*.tiff,SliceImage:*.tiff,SectionImage:*.tiff,SectionDir:*.png,SliceDir:*.png,SliceImage:*.png,SectionImage:*.png];mask/Mask[SectionDir:%Channel_mask.png,SliceDir:%Channel_mask.png]", "stos/Brute=VolumeDir:[0]_[-1]_brute.stos");
    row(7, "QV Stos Grid", "Slice to Slice Grid Registration", "qv-stos-grid", Tool::EXEC_PROCESS, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/icon7.png", "stos/[SectionDir:*.stos,SliceDir:*.stos,VolumeDir:*.stos]", "stos/Grid=VolumeDir:[0]_[-1]_grid.stos");
    row(8, "QV Add Transforms", "Convert Grid to Mesh Format", "qv-add-transforms", Tool::EXEC_PROCESS, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/iconMesh.png", "stos/[SectionDir:*.stos,SliceDir:*.stos,VolumeDir:*.stos]", "stos/Mesh=VolumeDir:[0]_[-1]_mesh.stos");
    row(9, "QV Stom", "Assemble Volume into Images", "qv-stom", Tool::EXEC_PROCESS, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/icon8.png", "stos/[SectionDir:*.stos,SliceDir:*.stos,VolumeDir:*.stos]", "stom/Stom=VolumeDir:stom_%Channel_%Name");
    row(30, "QV Stom to Idx", "Assemble Volume into Idx", "qv-stom", Tool::EXEC_PROCESS, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/icon8.png", "stos/[SectionDir:*.stos,SliceDir:*.stos,VolumeDir:*.stos]", "stom/Idx=VolumeDir:stom_%Channel_%Name");
    row(10, "Stos Override", "Override stos file", "", Tool::EXEC_NONE, Tool::GROUP_SECTION, true, false, false, false, -1, "", ":/icons/icon11.png", "", "stom/StosOverride=VolumeDir:[0]_XXXX_override.stos");
    row(11, "Snapshot", "Save Snapshot...", "TakeSliceSnapshot", Tool::EXEC_FUNCTION, Tool::GROUP_SAVE, true, false, false, true, 1, "", ":/icons/iconSnapshot.png", "", "");
    // "images/[]" is an input of type images with an empty name and an empty value list.
    row(12, "QV Blob", "Blob - enhance image contrast", "qv-blob", Tool::EXEC_PROCESS, Tool::GROUP_IMAGE, false, true, false, false, -1, "", ":/icons/iconBlob.png", "images/[]", "channel/Blob=%Channel_Blob");
    row(13, "QV Clahe", "Clahe - enhance image contrast", "qv-clahe", Tool::EXEC_PROCESS, Tool::GROUP_IMAGE, false, true, false, false, 1, "", ":/icons/iconClahe.png", "images/[]", "channel/Clahe=%Channel_Clahe");
    row(14, "Histogram Equalization", "Equalizes image contrast", "he.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, false, true, false, false, 1, "python", ":/icons/iconHistogram.png", "images/[]", "channel/HE=%Channel_HE");
    row(15, "Average All Channels", "Merge Multiple Channels Together (Average Intensity)", "combine_images.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, true, true, false, false, 1, "python", ":/icons/iconAverage.png", "images/[]", "channel/Combined_Average=%Channel_Combined_Average");
    row(16, "MIP All Channels", "Merge Multiple Channels Together (Maximum Intensity)", "mip_images.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, true, true, false, false, 1, "python", ":/icons/iconMip.png", "images/[]", "channel/Combined_Maximum=%Channel_Combined_Maximum");
    row(28, "Prune Images", "Prunes Images from the Mosaic", "qv-prune", Tool::EXEC_PROCESS, Tool::GROUP_IMAGE, false, false, false, false, -1, "python", ":/icons/iconPrune.png", "mosaic/[SectionDir:*.mosaic,SliceDir:*.mosaic]", "mosaic/Mosaic=IndexDir:grid.mosaic");
    row(25, "MIP Per Channel", "Maximum Intensity Projection (single channel only)", "mip_images.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, true, true, true, false, 1, "python", ":/icons/iconMip.png", "images/[]", "channel/mip=%Channel_mip");
    row(26, "Bottom-to-Top MIP", "Bottom-to-Top Weighted Maximum Intensity Project (single channel only)", "weight_mip.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, true, true, true, false, 1, "python", ":/icons/iconMipMergeB2T.png", "images/[]", "channel/mip_b2t=%Channel_mip_b2t");
    row(27, "Top-to-Bottom MIP", "Top-to-Bottom Weighted Maximum Intensity Project (single channel only)", "weight_mip.py", Tool::EXEC_PROCESS_TERMINAL, Tool::GROUP_IMAGE, true, true, true, false, 1, "python", ":/icons/iconMipMergeT2B.png", "images/[]", "channel/mip_t2b=%Channel_mip_t2b");
    row(17, "Build Pyramid", "Build Pyramid...", "BuildPyramid", Tool::EXEC_FUNCTION_TERMINAL, Tool::GROUP_VOLUME, false, false, true, false, 1, "", ":/icons/iconPyramid.png", "", "pyramid/Pyramid=IndexDir:pyramid.dat");
    row(18, "Select Channel/Downsample...", "Select Channel/Downsample", "ChannelSelect", Tool::EXEC_FUNCTION, Tool::GROUP_SELECT, true, false, false, true, -1, "", ":/icons/iconSelectChannel.png", "channel/[]", "");
    row(20, "Import", "Import...", "SmartImport", Tool::EXEC_FUNCTION_TERMINAL, Tool::GROUP_FILE, true, false, false, true, -1, "", ":/icons/iconImport.png", "", "");
    row(23, "Reimport", "Reimport from disk...", "SmartImport", Tool::EXEC_FUNCTION, Tool::GROUP_FILE, true, false, false, true, -1, "", ":/icons/iconReimport.png", "", "");
    row(24, "Export", "Export...", "ExportResults", Tool::EXEC_FUNCTION, Tool::GROUP_FILE, true, false, true, false, 1, "", ":/icons/iconExport.png", "", "");
    row(19, "Export Tovrin Xml", "Export Tovrin Xml...", "WriteTovrinXml", Tool::EXEC_FUNCTION, Tool::GROUP_FILE, true, false, false, true, 1, "", ":/icons/iconTovrin.png", "", "");
}

void TestEmbeddedTools::tool()
{
    QFETCH(int, uid);
    const Tool* tool = Tool::GetTool(uid);
    // Fails here if the uid has no tool, before the pointer is used.
    QVERIFY(tool);
    QCOMPARE(tool->toolType, uid);
    QTEST(tool->name, "name");
    QTEST(tool->shortDescription, "shortDescription");
    // The long description only has to be non-empty; its text is not pinned.
    QVERIFY(!tool->description.isEmpty());
    QTEST(tool->processName, "program");
    QTEST(int(tool->execType), "execType");
    QTEST(int(tool->groupType), "groupType");
    QTEST(tool->runOnSection, "runOnSection");
    QTEST(tool->runPerImage, "runPerImage");
    QTEST(tool->runPerChannel, "runPerChannel");
    QTEST(tool->singleRun, "singleRun");
    QTEST(tool->numberOfThreads, "threads");
    // processChecks is joined by commas, so an empty list compares as "".
    QTEST(tool->processChecks.join(","), "processCheck");
    QTEST(tool->icon, "icon");

    QStringList inputs;
    for (const ToolData& input : tool->inputs)
        inputs.append(input.type + "/" + input.name + "[" + input.value.toStringList().join(",") + "]");
    QTEST(inputs.join(";"), "inputs");
    QStringList outputs;
    for (const ToolData& output : tool->outputs) {
        // Output values that VorlPath::IsPath accepts are rendered by VorlPath::Of, and all others
        // by QVariant::toString.
        const QString text = VorlPath::IsPath(output.value) ? VorlPath::Of(output.value) : output.value.toString();
        outputs.append(output.type + "/" + output.name + "=" + text);
    }
    QTEST(outputs.join(";"), "outputs");
}

// Output shape is the kind, then optional [attributes], then the quoted value, then optional
// {children}, as in LineEdit[validator=int]"16" or ComboBox""{Option"none" Option"blend"}.
QString TestEmbeddedTools::ElementSignature(const ToolFlagElement* element, const ToolFlag* flag)
{
    // An element type missing from this table renders as "Unknown", so it shows up in a failing
    // comparison.
    static const QHash<int, QString> kinds = {
        {ToolFlagElement::ELEMENT_STATIC, "Static"},     {ToolFlagElement::ELEMENT_PATH, "Path"},
        {ToolFlagElement::ELEMENT_INPUTBOX, "InputBox"}, {ToolFlagElement::ELEMENT_CHECKBOX, "CheckBox"},
        {ToolFlagElement::ELEMENT_LINEEDIT, "LineEdit"}, {ToolFlagElement::ELEMENT_COMBOBOX, "ComboBox"},
        {ToolFlagElement::ELEMENT_OPTION, "Option"},     {ToolFlagElement::ELEMENT_DIRBUTTON, "DirButton"},
        {ToolFlagElement::ELEMENT_LISTBOX, "Listbox"},   {ToolFlagElement::ELEMENT_LISTBOXELEMENT, "ListBoxElement"},
    };
    QStringList attributes;
    // Attributes are listed only when they differ from empty or zero, which keeps the expected
    // rows short.
    if (!element->channel.isEmpty())
        attributes << "channel=" + element->channel;
    if (element->control != 0)
        attributes << "control=" + QString::number(element->control);
    // format is always listed for a Path, even when empty, hence Path[format=]. In row 9,
    // format=,,slices=-1 is a format of two empty strings followed by slices=-1.
    if (element->elementType == ToolFlagElement::ELEMENT_PATH)
        attributes << "format=" + element->format.join(",");
    if (element->slices != 0)
        attributes << "slices=" + QString::number(element->slices);
    // Validators are found among the element's owned objects by type. The two percent kinds are
    // both QRegularExpressionValidator and are told apart by whether the pattern starts with
    // "100%".
    for (const QObject* object : element->ownedObjects) {
        if (qobject_cast<const QIntValidator*>(object))
            attributes << "validator=int";
        else if (qobject_cast<const QDoubleValidator*>(object))
            attributes << "validator=double";
        else if (const auto* validator = qobject_cast<const QRegularExpressionValidator*>(object))
            attributes << (validator->regularExpression().pattern().startsWith("100%") ? "validator=percentorint"
                                                                                         : "validator=percent");
    }
    QString signature = kinds.value(element->elementType, "Unknown");
    if (!attributes.isEmpty())
        signature += "[" + attributes.join(",") + "]";
    // The value is always quoted, so an empty value shows as "".
    signature += "\"" + element->value + "\"";
    QStringList children;
    // Children are found by scanning all of the flag's elements for a matching parent, so they
    // appear in the flag's element order.
    for (const ToolFlagElement* child : flag->elements) {
        if (child->parent == element)
            children << ElementSignature(child, flag);
    }
    if (!children.isEmpty())
        signature += "{" + children.join(" ") + "}";
    return signature;
}

// Output shape is the flag text, its kind, then req, adv and on (or "-" for each), then optional
// type=, name= and off=, the quoted description, optional deps=, and the top-level elements. For
// example: -fft Checkbox - adv on off=-no-fft "...".
QString TestEmbeddedTools::FlagSignature(const ToolFlag* flag)
{
    // Indexed by the numeric flagType, so the order of these names must follow the enum's values.
    // A value outside the list renders as "?".
    static const QStringList kinds{"Checkbox", "Argument", "InputBox"};
    QStringList parts{flag->flag, kinds.value(flag->flagType, "?"), flag->required ? "req" : "-",
                      flag->advanced ? "adv" : "-", flag->checked ? "on" : "-"};
    if (!flag->type.isEmpty())
        parts << "type=" + flag->type;
    if (!flag->name.isEmpty())
        parts << "name=" + flag->name;
    if (!flag->offFlag.isEmpty())
        parts << "off=" + flag->offFlag;
    parts << "\"" + flag->description + "\"";
    QStringList dependencies;
    // Dependencies render as flag:code pairs, as in deps=-cell:1,-cell:2 for -mesh.
    for (const FlagDependency& dependency : flag->dependencies)
        dependencies << dependency.flag + ":" + dependency.code;
    if (!dependencies.isEmpty())
        parts << "deps=" + dependencies.join(",");
    // The own check box or input box of a Checkbox or InputBox flag is the
    // flag itself; its children are the flag's values.
    const ToolFlagElement* own = flag->flagType == ToolFlag::FLAG_ARGUMENT ? nullptr : flag->elements.value(0);
    QStringList elements;
    for (const ToolFlagElement* element : flag->elements) {
        // Only root elements and children of the own element print at this level; deeper elements
        // appear nested through ElementSignature. For an Argument flag own is null, so the
        // condition reduces to roots only.
        if (element != own && (element->parent == nullptr || element->parent == own))
            elements << ElementSignature(element, flag);
    }
    if (!elements.isEmpty())
        parts << elements.join(" ");
    return parts.join(" ");
}

void TestEmbeddedTools::flags_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QStringList>("expected");
    // Each row lists expected signatures in the order the tool's flags are iterated. The
    // R"s(...)s" delimiters let signatures contain quotes and parentheses.
    auto row = [](int uid, std::initializer_list<const char*> flags) {
        QStringList expected;
        for (const char* flag : flags)
            expected << QString::fromUtf8(flag);
        QTest::addRow("%d", uid) << uid << expected;
    };
    row(1, {
        R"s(-save Argument req - - name=Mosaic "" Path[format=]"%Save")s",
        R"s(-data_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-run_on_one Argument req - - "")s",
        R"s(-ol Checkbox - - - "Minimum overlap/Maximum overlap" LineEdit[validator=percent]"0.05" LineEdit[validator=percent]"1.0")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
        R"s(-refine Checkbox - adv - "Perform refinement step")s",
        R"s(-py Checkbox - adv - "Multiresolution pyramid levels (-py)" LineEdit[validator=int]"1")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-std_mask Checkbox - adv - "Clip film barcode")s",
        R"s(-debug Checkbox - adv - "Debug information" LineEdit"FFTDebug")s",
        R"s(-verbose Checkbox - adv - "Verbose")s",
    });
    row(2, {
        R"s(-save Argument req - - name=Mosaic "" Path[format=]"%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-black_mask Checkbox - - - "Mask center region [visible percent x/y]" LineEdit[validator=percent]"15%" LineEdit[validator=percent]"15%")s",
        R"s(-max_offset Checkbox - - - "Max offset x/y [in pixels] or x%/y%" LineEdit[validator=percentorint]"5%" LineEdit[validator=percentorint]"5%")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-prune_tile_size Checkbox - adv - "Pruning tile size" LineEdit[validator=int]"32")s",
        R"s(-tolerance Checkbox - adv - "Pruning intensity tolerance" LineEdit[validator=double]"0")s",
    });
    row(3, {
        R"s(-save Argument req - - name=Mosaic "" Path[format=]"%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-mesh Checkbox - - on "Mesh rows/columns" deps=-cell:1,-cell:2 LineEdit[validator=int]"16" LineEdit[validator=int]"16")s",
        R"s(-it Checkbox - - - "Iterations" LineEdit[validator=int]"10")s",
        R"s(-displacement_threshold Checkbox - - - "Abort if average displacement drops below... [pixels]" LineEdit[validator=double]"1.0")s",
        R"s(-cell Checkbox - adv - "Cell size" deps=-mesh:1,-mesh:2 LineEdit[validator=int]"64")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-verbose Checkbox - adv - "Verbose")s",
    });
    row(5, {
        R"s(-save Argument req - - name=Assembled "" Path[format=]"%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-feathering Checkbox - - - "Feathering" ComboBox""{Option"none" Option"blend" Option"binary"})s",
        R"s(-remap Checkbox - - - "Scale values to 8-bit range")s",
        R"s(-saveas-int16 Checkbox - - - "Save as 16-bit with negative values")s",
        R"s(-saveas-uint16 Checkbox - - - "Save as 16-bit without negative values")s",
        R"s(-mask Checkbox - - - "Generate mask" Path[format=]"IndexDir:%Channel_mask.png")s",
        R"s(-variance Checkbox - adv - "Replace output with variance image")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"4")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
    });
    row(29, {
        R"s(-save Argument req - - name=Idx "" Path[format=]"%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-slice Checkbox req - - "Slice for Idx" LineEdit[validator=int]"0")s",
        R"s(-channel Checkbox req - - "Channel for Idx" LineEdit[validator=int]"0")s",
        R"s(-feathering Checkbox - - - "Feathering" ComboBox""{Option"none" Option"blend" Option"binary"})s",
        R"s(-remap Checkbox - - - "Scale values to 8-bit range")s",
        R"s(-saveas-int16 Checkbox - - - "Save as 16-bit with negative values")s",
        R"s(-saveas-uint16 Checkbox - - - "Save as 16-bit without negative values")s",
        R"s(-mask Checkbox - - - "Generate mask" Path[format=]"IndexDir:%Channel_mask.png")s",
        R"s(-variance Checkbox - adv - "Replace output with variance image")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"4")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
    });
    row(22, {
        R"s(-save Argument req - - name=Assembled "" Path[channel=Tiled_%Channel,format=]"ImageDir:%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-tilesize Checkbox req - - "Tilesize width/height" LineEdit[validator=int]"512" LineEdit[validator=int]"512")s",
        R"s(-load_as_needed Checkbox - - - "Deferred loading")s",
        R"s(-feathering Checkbox - - - "Feathering" ComboBox""{Option"none" Option"blend" Option"binary"})s",
        R"s(-remap Checkbox - - - "Scale values to 8-bit range")s",
        R"s(-saveas-int16 Checkbox - - - "Save as 16-bit with negative values")s",
        R"s(-saveas-uint16 Checkbox - - - "Save as 16-bit without negative values")s",
        R"s(-mask Checkbox - - - "Generate mask" Path[format=]"IndexDir:%Channel_mask.png")s",
        R"s(-variance Checkbox - adv - "Replace output with variance image")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"4")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
    });
    row(6, {
        R"s(-save Argument req - - name=Brute "" Path[format=]"%Save")s",
        R"s(-image_dirs Argument req - - "" Path[control=1,format=]"SectionFirstImage:")s",
        R"s(-load Argument req - - type=mosaic "" InputBox[control=1]"")s",
        R"s(-sp Argument req - - "" Static"%Downsample")s",
        R"s(-mask InputBox - - - type=mask "Mask")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
        R"s(-sh Checkbox - - - "Shrink factor" LineEdit[validator=int]"1")s",
        R"s(-cubic Checkbox - - - "Use cubic transform")s",
        R"s(-regularize Checkbox - - - "Use low order intermediate transform.")s",
        R"s(-shift Checkbox - adv - "Force Shift X/Y" LineEdit[validator=double]"0" LineEdit[validator=double]"0")s",
        R"s(-rotate Checkbox - adv - "Force Rotation" LineEdit[validator=double]"0")s",
        R"s(-flip_0 Checkbox - adv - "Flip control slice")s",
        R"s(-flip_1 Checkbox - adv - "Flip moving slice")s",
        R"s(-std_mask Checkbox - adv - "Clip film barcode")s",
        R"s(-refine Checkbox - adv - "Refine")s",
        R"s(-verbose Checkbox - adv - "Verbose")s",
    });
    row(7, {
        R"s(-save Argument req - - name=Grid "" Path[format=]"%Save")s",
        R"s(-image_dirs Argument req - - "" Path[control=1,format=]"SectionFirstImage:")s",
        R"s(-slice_dirs Argument req - - "" Path[control=1,format=]"SectionFirstMosaic:")s",
        R"s(-load Argument req - - type=stos "" InputBox"")s",
        R"s(-it Checkbox req - - "Iterations" LineEdit[validator=int]"4")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=double]"1.0")s",
        R"s(-grid Checkbox - - on "Grid" deps=-grid_spacing:1 LineEdit[validator=int]"16" LineEdit[validator=int]"16")s",
        R"s(-displacement_threshold Checkbox - - - "Abort if average displacement drops below... [pixels]" LineEdit[validator=double]"1.0")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"4")s",
        R"s(-fft Checkbox - adv on off=-no-fft "FFT - Mean Radius/Minimum Mask Overlap" LineEdit[validator=int]"1" LineEdit[validator=double]"0.5")s",
        R"s(-grid_spacing Checkbox - adv - "Grid spacing" deps=-grid:1 LineEdit[validator=int]"256")s",
        R"s(-neighborhood Checkbox - adv - "Neighborhood in pixels" LineEdit[validator=int]"64")s",
        R"s(-verbose Checkbox - adv - "Verbose")s",
    });
    row(8, {
        R"s(-save Argument req - - name=Mesh "" Path[control=-2,format=]"%Save")s",
        R"s(-slice_dirs Argument req - - "" Path[control=-1,format=]"SectionFirstMosaic:")s",
        R"s(-load Argument req - - type=stos "" InputBox[control=-2]"")s",
    });
    row(9, {
        R"s(-save Argument req - - name=Stom "" Path[control=-1,format=]"%Save")s",
        R"s(-image_dirs Argument req - - "" Path[control=-1,format=,,slices=-1]"SectionFirstImage:")s",
        R"s(-load Argument req - - type=stos "" InputBox[control=-2]"")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=int]"64" LineEdit[validator=double]"1.0")s",
        R"s(-preadded Checkbox - - - "Transforms already cascaded" deps=-load:*mesh.stos)s",
        R"s(-base-mask Checkbox - - on "Clip using first slice as mask")s",
        R"s(-pad Checkbox - - - "Adds padding to left/top/right/bottom" LineEdit[validator=int]"0" LineEdit[validator=int]"0" LineEdit[validator=int]"0" LineEdit[validator=int]"0")s",
        R"s(-remap Checkbox - - - "Scale values to 8-bit range")s",
        R"s(-saveas-int16 Checkbox - - - "Save as 16-bit with negative values")s",
        R"s(-saveas-uint16 Checkbox - - - "Save as 16-bit without negative values")s",
        R"s(-draw-grid Checkbox - adv - "Draw grid")s",
        R"s(-tilesize Checkbox - adv - "Tilesize width/height" LineEdit[validator=int]"512" LineEdit[validator=int]"512")s",
        R"s(-sh Checkbox - adv - "Shrink Factor" LineEdit[validator=int]"1")s",
    });
    row(30, {
        R"s(-save Argument req - - name=Idx "" Path[control=-1,format=]"%Save")s",
        R"s(-image_dirs Argument req - - "" Path[control=-1,format=,,slices=-1]"SectionFirstImage:")s",
        R"s(-load Argument req - - type=stos "" InputBox[control=-2]"")s",
        R"s(-extension Argument req - - "" Static".idx")s",
        R"s(-channel Checkbox req - - "Channel for Idx" LineEdit[validator=int]"0")s",
        R"s(-clahe Checkbox - - - "Clahe slope" LineEdit[validator=int]"64" LineEdit[validator=double]"1.0")s",
        R"s(-preadded Checkbox - - - "Transforms already cascaded" deps=-load:*mesh.stos)s",
        R"s(-base-mask Checkbox - - on "Clip using first slice as mask")s",
        R"s(-pad Checkbox - - - "Adds padding to left/top/right/bottom" LineEdit[validator=int]"0" LineEdit[validator=int]"0" LineEdit[validator=int]"0" LineEdit[validator=int]"0")s",
        R"s(-remap Checkbox - - - "Scale values to 8-bit range")s",
        R"s(-saveas-int16 Checkbox - - - "Save as 16-bit with negative values")s",
        R"s(-saveas-uint16 Checkbox - - - "Save as 16-bit without negative values")s",
        R"s(-draw-grid Checkbox - adv - "Draw grid")s",
        R"s(-tilesize Checkbox - adv - "Tilesize width/height" LineEdit[validator=int]"512" LineEdit[validator=int]"512")s",
        R"s(-sh Checkbox - adv - "Shrink Factor" LineEdit[validator=int]"1")s",
    });
    row(11, {
        R"s(-channels Checkbox req - - "Select Channels" CheckBox"%AllChannels")s",
        R"s(-snapshotDir Checkbox req - - "Backup to location..." LineEdit"%VolumeRoot-snapshots"{DirButton""})s",
        R"s(-appendNum Checkbox - - - "Append unique number")s",
        R"s(-restore Checkbox - - - "Restore snapshot from given directory")s",
    });
    row(12, {
        R"s(-save Argument req - - name=Blob "" Path[channel=%Save,format=]"ImageDir:")s",
        R"s(-load Argument req - - type=images "" Path[format=]"ImageDir:")s",
        R"s(-r Checkbox - - - "Radius in pixels" LineEdit[validator=int]"2")s",
        R"s(-max Checkbox - - - "Max threshold" LineEdit[validator=double]"3")s",
        R"s(-median Checkbox - - - "Median [radius]" LineEdit[validator=double]"0")s",
        R"s(-std_mask Checkbox - adv - "Clip film barcode")s",
        R"s(-mask Checkbox - adv - "Mask" LineEdit"")s",
        R"s(-threads Checkbox - adv - "Number of threads" LineEdit[validator=int]"4")s",
        R"s(-sh Checkbox - adv - "Shrink Factor" LineEdit[validator=int]"1")s",
    });
    row(13, {
        R"s(-save Argument req - - name=Clahe "" Path[channel=%Save,format=]"ImageDir:")s",
        R"s(-load Argument req - - type=images "" Path[format=]"ImageDir:")s",
        R"s(-bins Checkbox - - - "Number of bins" LineEdit[validator=int]"256")s",
        R"s(-window Checkbox - - - "Window nx/ny" LineEdit[validator=int]"" LineEdit[validator=int]"")s",
        R"s(-slope Checkbox - - - "Max slope" LineEdit[validator=double]"1.0")s",
        R"s(-remap Checkbox - - - "Scale values to given range [min/max]" LineEdit[validator=double]"" LineEdit[validator=double]"")s",
        R"s(-smooth Checkbox - - - "Smooth [sigma]" LineEdit[validator=double]"")s",
        R"s(-median Checkbox - - - "Median [radius]" LineEdit[validator=double]"")s",
        R"s(-std_mask Checkbox - adv - "Clip film barcode")s",
        R"s(-mask Checkbox - adv - "Mask" LineEdit"")s",
        R"s(-sh Checkbox - adv - "Shrink Factor" LineEdit[validator=int]"1")s",
    });
    row(14, {
        R"s(--save Argument req - - name=HE "" Path[channel=%Save,format=]"ImageDir:")s",
        R"s(--load Argument req - - type=images "" Path[format=]"ImageDir:")s",
    });
    row(15, {
        R"s(--save= Argument req - - name=Combined_Average "" Path[channel=%Save,format=]"SectionImage:")s",
        R"s(--load Argument req - - type=images "" Path[channel=%SelectedChannels,format=]"ImageDir:")s",
    });
    row(16, {
        R"s(--save= Argument req - - name=Combined_Maximum "" Path[channel=%Save,format=]"SectionImage:")s",
        R"s(--load Argument req - - type=images "" Path[channel=%SelectedChannels,format=,slices=-1]"ImageDir:")s",
    });
    row(28, {
        R"s(-load Argument req - - type=mosaic "" InputBox"")s",
        R"s(-save Argument req - - name=Mosaic "" Path[format=]"%Save")s",
        R"s(-image_dir Argument req - - "" Path[format=]"ImageDir:")s",
        R"s(-tolerance Checkbox req - - "Tolerance" LineEdit[validator=double]"4.5")s",
        R"s(-prune_tile_size Checkbox - - - "Prune Tile Size" LineEdit[validator=int]"32")s",
        R"s(-sh Checkbox - adv - "Downsample by..." LineEdit[validator=int]"1")s",
    });
    row(25, {
        R"s(--save= Argument req - - name=mip "" Path[channel=%Save,format=]"SectionImage:")s",
        R"s(--load Argument req - - type=images "" Path[channel=%Channel,format=,slices=-1]"ImageDir:")s",
    });
    row(26, {
        R"s(--b2t Argument req - - "")s",
        R"s(--save= Argument req - - name=mip_b2t "" Path[channel=%Save,format=]"SectionImage:")s",
    });
    row(27, {
        R"s(--t2b Argument req - - "")s",
        R"s(--save= Argument req - - name=mip_t2b "" Path[channel=%Save,format=]"SectionImage:")s",
        R"s(--load Argument req - - type=images "" Path[channel=%Channel,format=,slices=-1]"ImageDir:")s",
    });
    row(17, {
        R"s(-channels Argument req - - "" Static"%Channel")s",
        R"s(-save Argument req - - name=Pyramid "" Path[format=]"%Save")s",
    });
    row(18, {
        R"s(-channels InputBox - - - type=channel "Select Channels" CheckBox"%AllChannels")s",
        R"s(-downsample Checkbox - - - "Select Downsample" ComboBox""{Option"%AllDownsamples"})s",
        R"s(-createChannel Checkbox - - - "Create And Select Channel" LineEdit"")s",
        R"s(-createDownsample Checkbox - - - "Create And Select Downsample" LineEdit"")s",
    });
    row(20, {
        R"s(-importDirs Checkbox req - - "Import Directories" Listbox""{DirButton""})s",
        R"s(-importType Checkbox - - - "Import type" ComboBox""{Option"Parse Filenames" Option"Autodoc Format" Option"Assembled Images" Option"Zeiss Format (Not maintained)" Option"Nikon A1R Format (Not maintained)"})s",
        R"s(-actionType Checkbox req - - "Action for Images" ComboBox""{Option"Copy" Option"Move" Option"Link" Option"Symbolic Link (Unix Only)" Option"Convert"})s",
        R"s(-overlapPercent Checkbox - - - "Overlap Percent" LineEdit[validator=percentorint]"15%" LineEdit[validator=percentorint]"15%")s",
        R"s(-numberX Checkbox - - - "Number of Columns" LineEdit[validator=int]"3")s",
        R"s(-mosaicOnly Checkbox - - - "Replace Existing Sections (Mosaic Only)")s",
        R"s(-columnsIncrease Checkbox - - on "Column Decreases (First Row)")s",
        R"s(-imageSize Checkbox - adv - "Image Width/Height" LineEdit[validator=int]"1024" LineEdit[validator=int]"1024")s",
        R"s(-filenameFormat Checkbox - adv - "Filename Format - Index, Slice, Channel" LineEdit"xy{I}" LineEdit"z{Z}" LineEdit"c{C}")s",
        R"s(-scaleFactor Checkbox - adv - "A1R Scale Factor" LineEdit[validator=double]"0.81" LineEdit[validator=double]"0.81")s",
        R"s(-convertType Checkbox - adv - "Convert To..." LineEdit"png")s",
    });
    row(23, {
        R"s(-importType Argument req - - "" Static"Existing Vorl Structure")s",
        R"s(-importDirs Argument req - - "" Static"")s",
    });
    row(24, {
        R"s(-channels Argument req - - "" Static"%Channel")s",
        R"s(-assembleOutput Checkbox - - - "Assembled mosaic output" LineEdit""{DirButton""})s",
        R"s(-stomOutput Checkbox - - - "Stom output" LineEdit""{DirButton""})s",
    });
    row(19, {
        R"s(-saveName Checkbox - - on "Xml save name" LineEdit"Volume")s",
        R"s(-httpPath Checkbox - - - "Http volume path" LineEdit"")s",
    });
    // The two override tools have no flags; their empty lists are still compared, so any flag they
    // gain fails the test.
    row(4, {});
    row(10, {});
}

void TestEmbeddedTools::flags()
{
    QFETCH(int, uid);
    QFETCH(QStringList, expected);
    const Tool* tool = Tool::GetTool(uid);
    QVERIFY(tool);
    QStringList actual;
    for (const ToolFlag* flag : tool->flags) {
        actual << FlagSignature(flag);
        // Every flag that is not an Argument must carry moreInfo text; the failure message names
        // the flag.
        QVERIFY2(!flag->moreInfo.isEmpty() || flag->flagType == ToolFlag::FLAG_ARGUMENT, qPrintable(flag->flag));
    }
    // Compares index by index up to the longer list. Past the end, value(i) yields an empty
    // string, so a missing or extra flag fails at its own position and shows the single signature
    // that differs.
    for (int i = 0; i < qMax(actual.size(), expected.size()); ++i)
        QCOMPARE(actual.value(i), expected.value(i));
}

// Ties each named Tool constant to the catalog name that Tool::TypeName returns for it.
void TestEmbeddedTools::uidConstants_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("name");
    QTest::newRow("fft") << int(Tool::QV_FFT) << "FFT";
    QTest::newRow("translate") << int(Tool::QV_REFINE_TRANSLATE) << "Translation Refinement";
    QTest::newRow("grid") << int(Tool::QV_REFINE_GRID) << "Grid Refinement";
    QTest::newRow("mosaic override") << int(Tool::MOSAIC_OVERRIDE) << "Mosaic Override";
    QTest::newRow("assemble") << int(Tool::QV_ASSEMBLE) << "Assemble into image";
    QTest::newRow("stos brute") << int(Tool::QV_STOS_BRUTE) << "QV Stos Brute";
    QTest::newRow("stos grid") << int(Tool::QV_STOS_GRID) << "QV Stos Grid";
    QTest::newRow("add transforms") << int(Tool::QV_ADD_TRANSFORMS) << "QV Add Transforms";
    QTest::newRow("stom") << int(Tool::QV_STOM) << "QV Stom";
    QTest::newRow("stos override") << int(Tool::STOS_OVERRIDE) << "Stos Override";
    QTest::newRow("snapshot") << int(Tool::SNAPSHOT) << "Snapshot";
    QTest::newRow("blob") << int(Tool::QV_BLOB) << "QV Blob";
    QTest::newRow("clahe") << int(Tool::QV_CLAHE) << "QV Clahe";
    QTest::newRow("histogram") << int(Tool::HISTOGRAM_EQUALIZATION) << "Histogram Equalization";
    QTest::newRow("average") << int(Tool::AVERAGE_ALL_CHANNELS) << "Average All Channels";
    QTest::newRow("mip all") << int(Tool::MIP_ALL_CHANNELS) << "MIP All Channels";
    QTest::newRow("pyramid") << int(Tool::BUILD_PYRAMID) << "Build Pyramid";
    QTest::newRow("select channel") << int(Tool::SELECT_CHANNEL) << "Select Channel/Downsample...";
    QTest::newRow("tovrin") << int(Tool::EXPORT_TOVRIN_XML) << "Export Tovrin Xml";
    QTest::newRow("import") << int(Tool::IMPORT) << "Import";
    QTest::newRow("tiles") << int(Tool::QV_ASSEMBLE_TILES) << "Assemble into tiles";
    QTest::newRow("reimport") << int(Tool::REIMPORT) << "Reimport";
    QTest::newRow("export") << int(Tool::EXPORT) << "Export";
    QTest::newRow("mip per channel") << int(Tool::MIP_PER_CHANNEL) << "MIP Per Channel";
    QTest::newRow("bottom to top") << int(Tool::MIP_BOTTOM_TO_TOP) << "Bottom-to-Top MIP";
    QTest::newRow("top to bottom") << int(Tool::MIP_TOP_TO_BOTTOM) << "Top-to-Bottom MIP";
    QTest::newRow("prune") << int(Tool::QV_PRUNE) << "Prune Images";
    QTest::newRow("assemble idx") << int(Tool::QV_ASSEMBLE_IDX) << "Assemble into Idx";
    QTest::newRow("stom idx") << int(Tool::QV_STOM_IDX) << "QV Stom to Idx";
}

void TestEmbeddedTools::uidConstants()
{
    QFETCH(int, uid);
    QTEST(Tool::TypeName(uid), "name");
}

// The 29 matches the tool count in the catalog. Uids 1, 2, 3, 5, 6, 7 and 9 must each have a tool
// and an alias for AliasType(uid, 0). The catalog has no uid 21, so no tool may exist for it.
void TestEmbeddedTools::defaultPipelineTools()
{
    QCOMPARE(Tool::toolList.size(), 29);
    for (int uid : {1, 2, 3, 5, 6, 7, 9}) {
        QVERIFY2(Tool::GetTool(uid), qPrintable(QString::number(uid)));
        QVERIFY(ToolAlias::FindAlias(AliasType(uid, 0)));
    }
    QVERIFY(!Tool::GetTool(21));
}

// Row names describe the cases: 0 for slice and image tools, 1 for the two registration tools, and
// -1 for tools 8, 9 and 30.
void TestEmbeddedTools::controlCounts_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<int>("controlCount");
    QTest::newRow("slice tool") << 3 << 0;
    QTest::newRow("nearest control section") << 6 << 1;
    QTest::newRow("grid registration") << 7 << 1;
    QTest::newRow("chain without root beside whole chain") << 8 << -1;
    QTest::newRow("volume assembly") << 9 << -1;
    QTest::newRow("volume assembly to idx") << 30 << -1;
    QTest::newRow("image tool") << 16 << 0;
}

void TestEmbeddedTools::controlCounts()
{
    QFETCH(int, uid);
    QTEST(Tool::GetTool(uid)->controlCount, "controlCount");
}

void TestEmbeddedTools::flagOrder_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<int>("order");
    // order counts basic and advanced flags separately, each from 0. In uid 1, -save is basic 0,
    // while -refine through -verbose are advanced 0 to 5 (-refine, -py, -sh, -std_mask, -debug,
    // -verbose).
    QTest::newRow("first basic") << 1 << "-save" << false << 0;
    QTest::newRow("first advanced") << 1 << "-refine" << true << 0;
    QTest::newRow("last advanced") << 1 << "-verbose" << true << 5;
    // In uid 5, -clahe is not marked advanced and comes tenth among the basic flags (-save,
    // -image_dir, -load, -sp, -feathering, -remap, both -saveas flags, -mask, -clahe), so its
    // order is 9.
    QTest::newRow("misspelt advanced stays basic") << 5 << "-clahe" << false << 9;
    // The advanced flags of uid 5 are -variance, -threads and -sh, so -sh has order 2.
    QTest::newRow("advanced before it") << 5 << "-sh" << true << 2;
    // The InputBox flag -mask in uid 6 counts as basic, after -save, -image_dirs, -load and -sp,
    // so its order is 4.
    QTest::newRow("input box flag") << 6 << "-mask" << false << 4;
}

void TestEmbeddedTools::flagOrder()
{
    QFETCH(int, uid);
    QFETCH(QString, flag);
    // Flags are looked up by their flag text. value yields null when the flag is absent, and the
    // next line checks for that.
    const ToolFlag* found = Tool::GetTool(uid)->flags.value(flag);
    QVERIFY(found);
    QTEST(found->advanced, "advanced");
    QTEST(found->order, "order");
}

void TestEmbeddedTools::menusInCatalogOrder_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("entries");
    // Menu entries are the tools' short descriptions, and separators render as "|". Mosaic
    // Override and Stos Override appear in no menu.
    QTest::newRow("Mosaic") << "menuMosaic"
                            << QStringList{"|", "Mosaic Images with FFT", "Refine Mosaic Translation",
                                           "Refine Mosaic using Grid Transformation", "Assemble Mosaic into Image",
                                           "Assemble Mosaic into Idx", "Assemble Mosaic into Image Tiles", "|", "|"};
    QTest::newRow("Section") << "menuSection"
                             << QStringList{"Slice to Slice Brute Force Registration", "Slice to Slice Grid Registration",
                                            "Convert Grid to Mesh Format", "Assemble Volume into Images",
                                            "Assemble Volume into Idx"};
    QTest::newRow("Image") << "menuImage"
                           << QStringList{"Blob - enhance image contrast", "Clahe - enhance image contrast",
                                          "Equalizes image contrast",
                                          "Merge Multiple Channels Together (Average Intensity)",
                                          "Merge Multiple Channels Together (Maximum Intensity)",
                                          "Prunes Images from the Mosaic",
                                          "Maximum Intensity Projection (single channel only)",
                                          "Bottom-to-Top Weighted Maximum Intensity Project (single channel only)",
                                          "Top-to-Bottom Weighted Maximum Intensity Project (single channel only)"};
}

void TestEmbeddedTools::menusInCatalogOrder()
{
    QFETCH(QString, menu);
    QStringList texts;
    // Menus are found by object name among the gui's descendants.
    const QList<QAction*> actions = fixture->gui->findChild<QMenu*>(menu)->actions();
    for (const QAction* action : actions)
        texts << (action->isSeparator() ? "|" : action->text());
    QTEST(texts, "entries");
}

void TestEmbeddedTools::panelCells()
{
    // Catalog order within each block; the tools that never run have no cell.
    QList<int> cells = toolPanelMap.keys();
    // Sorted so the comparison does not depend on the container's key order.
    std::sort(cells.begin(), cells.end());
    QStringList placed;
    for (int cell : cells)
        placed << QString("%1:%2").arg(cell).arg(toolPanelMap.value(cell)->toolType);
    // Four blocks in catalog order. Uids 4 and 10 have no cell, and the last block holds Snapshot
    // together with uids 17, 18, 20, 23, 24 and 19.
    QCOMPARE(placed.join(" "), QString("3:1 4:2 5:3 6:5 7:29 8:22 "
                                       "99993:6 99994:7 99995:8 99996:9 99997:30 "
                                       "199983:12 199984:13 199985:14 199986:15 199987:16 199988:28 199989:25 "
                                       "199990:26 199991:27 "
                                       "299973:11 299974:17 299975:18 299976:20 299977:23 299978:24 299979:19"));

    QGridLayout* grid = fixture->gui->toolGrabber;
    const auto* header = qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget());
    // Row 0, column 1 of the grid holds a label naming the Mosaic group.
    QVERIFY(header && header->text().contains("Mosaic"));
    // FFT's icon sits at row 2, column 0 and its name label at row 3, column 0; the icon's tooltip
    // is the tool name.
    const auto* icon = qobject_cast<QLabel*>(grid->itemAtPosition(2, 0)->widget());
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QString("FFT"));
    // The icon label is 64 by 64 and carries a loaded pixmap.
    QCOMPARE(icon->size(), QSize(64, 64));
    QVERIFY(!icon->pixmap().isNull());
    const auto* name = qobject_cast<QLabel*>(grid->itemAtPosition(3, 0)->widget());
    QVERIFY(name);
    QCOMPARE(name->text(), QString("FFT"));
    // Assemble into image is the fourth tool placed, because Mosaic Override has no cell.
    const auto* fourth = qobject_cast<QLabel*>(grid->itemAtPosition(5, 0)->widget());
    QCOMPARE(fourth->text(), QString("Assemble into image"));
}

// This test builds widgets, so it uses QTEST_MAIN rather than the GUI-less main that the catalog
// test uses.
QTEST_MAIN(TestEmbeddedTools)
#include "tst_embeddedtools.moc"
