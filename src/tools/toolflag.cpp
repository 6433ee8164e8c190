/*
 * Reads one command-line flag of a catalog tool from XML, copies it for aliases, wires its widgets
 * to other flags' widgets, and turns its state into command-line arguments. Create first reads the
 * start tag's kind and attributes. ReadXml then walks the children, building ToolFlagElement
 * values in document order with parent links; reading the flag again reuses the existing elements.
 * SetupDependencies connects only elements that already have widgets, so CreateWidgets has to run
 * first. The checked field is the shared state: dependency slots set it through SetChecked, each
 * element then refreshes its widget, and AppendArguments reads it to choose between the flag's
 * group, its off text, or nothing.
 */
#include "tools/toolflag.h"

#include "tools/tool.h"
#include "tools/toolflagelement.h"
#include "volume/tooldata.h"
#include "volume/vorlpath.h"
#include "workbench/reportboundary.h"

#include <QRegularExpression>
#include <QWidget>
#include <QXmlStreamReader>

namespace {

// A wildcard pattern ("*", "?", "[...]") as an anchored regular expression in
// which "*" matches any text, "/" included.
QRegularExpression Wildcard(const QString& wildcard)
{
    // Builds the pattern one character at a time; for example, "*mesh.stos" becomes ".*mesh\.stos"
    // and "[!ab]_?" becomes "[^ab]_." before anchoring.
    QString pattern;
    for (int i = 0; i < wildcard.size(); ++i) {
        const QChar c = wildcard.at(i);
        if (c == QLatin1Char('*')) {
            pattern += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else if (c == QLatin1Char('[') && wildcard.indexOf(QLatin1Char(']'), i + 2) > 0) {
            const int close = wildcard.indexOf(QLatin1Char(']'), i + 2);
            QString set = wildcard.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            // Backslashes inside a set are doubled so that they match literally instead of
            // escaping the next character.
            set.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            pattern += QLatin1Char('[') + set + QLatin1Char(']');
            // Jumps to the closing bracket; the loop's increment then moves past it.
            i = close;
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

} // namespace

ToolFlag::ToolFlag(const QString& flag)
    : flag(flag)
{
}

ToolFlag::ToolFlag(const QString& flag, const QStringList& values)
    : flag(flag)
    , checked(true)
{
    for (const QString& value : values)
        elements.append(new ToolFlagElement(this, value));
}

ToolFlag::~ToolFlag()
{
    // Nested elements first: they may still look at their parent's widget.
    while (!elements.isEmpty())
        delete elements.takeLast();
}

ToolFlag* ToolFlag::Create(QXmlStreamReader& reader, int* basicCount, int* advancedCount, QStringList* problems)
{
    auto* created = new ToolFlag(reader.attributes().value(QLatin1String("flag")).toString());
    created->ReadXml(reader, problems);
    // The counter is picked only after ReadXml, because that is where the advanced attribute is
    // read; the first advanced flag gets order 0 however many basic flags came before it.
    int* counter = created->advanced ? advancedCount : basicCount;
    created->order = (*counter)++;
    return created;
}

ToolFlagElement* ToolFlag::CreateElement(ToolFlagElement* parent, QXmlStreamReader& reader)
{
    auto* element = new ToolFlagElement(this, parent);
    element->ReadXml(reader);
    return element;
}

bool ToolFlag::ReadKind(QXmlStreamReader& reader)
{
    // Only "argument" and "checkbox" are recognized by name; any other tag, "inputbox" included,
    // makes an InputBox flag.
    const QString kindName = reader.name().toString().toLower();
    const int kind = kindName == QLatin1String("argument")   ? FLAG_ARGUMENT
                     : kindName == QLatin1String("checkbox") ? FLAG_CHECKBOX
                                                             : FLAG_INPUTBOX;
    // flagType starts at -1, so the first read fixes the kind, and a later read of a different
    // kind is refused before any attribute is taken.
    if (flagType != -1 && flagType != kind)
        return false;
    flagType = kind;
    // The on state is the one attribute a user sets (the flag's check box).
    const QXmlStreamAttributes attributes = reader.attributes();
    if (attributes.hasAttribute(QLatin1String("default")))
        checked = attributes.value(QLatin1String("default")) == QLatin1String("true");
    return true;
}

bool ToolFlag::ReadHeader(QXmlStreamReader& reader)
{
    if (!ReadKind(reader))
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (attributes.hasAttribute(QLatin1String("required")))
        required = attributes.value(QLatin1String("required")) == QLatin1String("true");
    if (attributes.hasAttribute(QLatin1String("advanced")))
        advanced = attributes.value(QLatin1String("advanced")) == QLatin1String("true");
    if (attributes.hasAttribute(QLatin1String("type")))
        type = attributes.value(QLatin1String("type")).toString();
    if (attributes.hasAttribute(QLatin1String("name")))
        name = attributes.value(QLatin1String("name")).toString();
    if (attributes.hasAttribute(QLatin1String("off_flag")))
        offFlag = attributes.value(QLatin1String("off_flag")).toString();
    // Set after the attributes, so an Argument flag is required even when its tag says
    // required="false".
    if (flagType == FLAG_ARGUMENT)
        required = true;
    return true;
}

bool ToolFlag::ReadXml(QXmlStreamReader& reader, QStringList* problems)
{
    if (!ReadHeader(reader))
        return false;

    // A Checkbox or InputBox flag's element is its own check box or input box,
    // read from the flag's start tag itself.
    ToolFlagElement* own = nullptr;
    // An Argument flag has no element of its own, so the reader just steps past its start tag; for
    // the other kinds, the element's ReadXml steps past it.
    if (flagType == FLAG_ARGUMENT) {
        reader.readNext();
    } else {
        // On a second read, the existing own element is refilled in place and stays at index 0.
        if (elements.isEmpty())
            elements.append(CreateElement(nullptr, reader));
        else
            elements.first()->ReadXml(reader);
        own = elements.first();
    }

    // Walk to the flag's own end tag. `open` holds one entry per child that
    // is open around the reader: the innermost value element at or around
    // it, so that a nested element finds its parent in one step however deep
    // it sits, and the flag's end is known.
    int met = own ? 1 : 0;
    QList<ToolFlagElement*> open;
    const auto enclosing = [&open, own]() { return open.isEmpty() ? own : open.last(); };
    // advance is false while the reader sits on an unread token, after an element's ReadXml or a
    // description's readNext. That token may be an end tag that still has to pop its entry.
    bool advance = false;
    for (;;) {
        if (advance)
            reader.readNext();
        advance = true;
        if (reader.atEnd() || reader.hasError())
            break;
        if (reader.isEndElement()) {
            // An end tag with nothing open is the flag's own end tag.
            if (open.isEmpty())
                break;
            open.removeLast();
            continue;
        }
        if (!reader.isStartElement())
            continue;

        const QString child = reader.name().toString().toLower();
        if (child == QLatin1String("description") || child == QLatin1String("moreinfo")) {
            // The pushed entry only balances the description's end tag.
            open.append(enclosing());
            reader.readNext();
            advance = false;
            // An empty description leaves the field unchanged; its end tag is handled on the next
            // pass because advance is false.
            if (reader.isCharacters() && !reader.text().isEmpty())
                (child == QLatin1String("description") ? description : moreInfo) = reader.text().toString();
            continue;
        }
        if (child == QLatin1String("dependency")) {
            // ReadDependency takes only attributes; the pushed entry is popped at the dependency's
            // end tag.
            ReadDependency(reader);
            open.append(enclosing());
            continue;
        }
        // An element of no known kind is kept as such: it adds nothing and
        // shows nothing, while the elements inside it are read as usual.
        if (problems && ToolFlagElement::TypeFromName(child) == ToolFlagElement::ELEMENT_UNKNOWN) {
            problems->append(tr("the flag \"%1\" holds an element \"%2\" of no known kind (line %3); it adds "
                                "nothing.")
                                 .arg(flag, reader.name().toString())
                                 .arg(reader.lineNumber()));
        }

        ToolFlagElement* element = nullptr;
        // On a reread, the nth value element in document order refills elements[n]; extra children
        // beyond the old count get new elements appended.
        if (met < elements.size()) {
            element = elements.at(met);
            element->ReadXml(reader);
        } else {
            // A new element takes the innermost open element, or the flag's own element, as its
            // parent.
            element = CreateElement(enclosing(), reader);
            elements.append(element);
        }
        ++met;
        // Every value element is pushed, even an empty one, so that its end tag pops exactly its
        // own entry.
        open.append(element);
        advance = false;
    }
    return true;
}

void ToolFlag::ReadDependency(QXmlStreamReader& reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    FlagDependency dependency;
    dependency.flag = attributes.value(QLatin1String("flag")).toString();
    dependency.code = attributes.value(QLatin1String("filter")).toString();
    // Without a filter, the two boolean attributes become a digit: checked="true" adds 1 and
    // enables="true" adds 2. So checked alone gives "1", both give "3", and missing attributes
    // count as false.
    if (dependency.code.isEmpty()) {
        const int bits = (attributes.value(QLatin1String("checked")) == QLatin1String("true") ? 1 : 0)
                         + (attributes.value(QLatin1String("enables")) == QLatin1String("true") ? 2 : 0);
        dependency.code = QString::number(bits);
    }
    dependencies.append(dependency);
}

ToolFlag* ToolFlag::Clone() const
{
    auto* copy = new ToolFlag(flag);
    copy->offFlag = offFlag;
    copy->description = description;
    copy->moreInfo = moreInfo;
    copy->checked = checked;
    copy->required = required;
    copy->advanced = advanced;
    copy->column = column;
    copy->row = row;
    copy->flagType = flagType;
    copy->order = order;
    copy->type = type;
    copy->name = name;
    copy->dependencies = dependencies;

    // Maps each original element to its copy. A child is appended only after its enclosing
    // element, so the parent's copy already exists when the child is cloned; a null parent looks
    // up to null.
    QHash<const ToolFlagElement*, ToolFlagElement*> twins;
    for (const ToolFlagElement* element : elements) {
        ToolFlagElement* twin = element->Clone(copy, twins.value(element->parent, nullptr));
        twins.insert(element, twin);
        copy->elements.append(twin);
    }
    return copy;
}

bool ToolFlag::CreateWidgets(QWidget* dialog, const QHash<QString, QList<QVariant>>& candidates)
{
    // The grid row is the flag's number within its basic or advanced group, and layout starts at
    // column 0.
    row = order;
    column = 0;
    const QList<QVariant> offered = candidates.value(type);
    bool usable = true;
    // CreateWidget is evaluated before the &&, so every element gets its widget even after one of
    // them fails.
    for (ToolFlagElement* element : std::as_const(elements))
        usable = element->CreateWidget(dialog, offered) && usable;
    return usable;
}

bool ToolFlag::InputsOffered(const QSet<QString>& types) const
{
    // An InputBox flag can always be shown, as can any flag whose input type has candidates;
    // otherwise, any input box element would be empty.
    if (flagType == FLAG_INPUTBOX || types.contains(type))
        return true;
    for (const ToolFlagElement* element : elements) {
        if (element->elementType == ToolFlagElement::ELEMENT_INPUTBOX)
            return false;
    }
    return true;
}

void ToolFlag::SetupDependencies(const FlagTable& flags)
{
    bool filtered = false;
    for (const FlagDependency& dependency : std::as_const(dependencies)) {
        // Dependencies naming an unknown flag, or a flag with no elements, are skipped. A Checkbox
        // flag is watched through its first element, its own check box; an InputBox flag on the
        // other side is not wired.
        ToolFlag* other = flags.value(dependency.flag);
        if (!other || other->elements.isEmpty())
            continue;
        if (other->flagType == FLAG_CHECKBOX) {
            other->elements.first()->ConnectDependency(this, dependency.code);
        } else if (other->flagType == FLAG_ARGUMENT) {
            for (ToolFlagElement* element : std::as_const(other->elements)) {
                // Input boxes without a widget cannot signal and are passed over; each connection
                // also applies the current selection at once.
                if (element->elementType != ToolFlagElement::ELEMENT_INPUTBOX || !element->Widget())
                    continue;
                element->ConnectFilterDependency(this);
                filtered = true;
            }
        }
    }
    // Only a flag driven by at least one filter is locked; check box dependencies leave it
    // editable.
    if (!filtered)
        return;
    // The flag follows the filter and cannot be changed by hand.
    for (ToolFlagElement* element : std::as_const(elements)) {
        if (QWidget* widget = element->Widget())
            widget->setEnabled(false);
    }
}

bool ToolFlag::Writes(const ToolData& declared, const Tool* tool) const
{
    for (const ToolFlagElement* element : std::as_const(elements)) {
        if (element->elementType != ToolFlagElement::ELEMENT_PATH)
            continue;
        // A path without "%Save" counts when it equals the declared output's tagged path;
        // otherwise, the next element is tried.
        if (!element->value.contains(QLatin1String("%Save"))) {
            if (element->value == VorlPath::Of(declared.value))
                return true;
            continue;
        }
        // With "%Save", the first output whose name is the flag's name (or the first output when
        // the flag has no name) decides the answer. When no output has that name, the next element
        // is tried.
        for (const ToolData& output : tool->outputs) {
            if (name.isEmpty() || output.name == name)
                return output == declared;
        }
    }
    return false;
}

QString ToolFlag::OutputChannel(VolumeIndex* index) const
{
    for (const ToolFlagElement* element : std::as_const(elements)) {
        const QString channel = element->OutputChannel(index);
        if (!channel.isEmpty())
            return channel;
    }
    return QString();
}

bool ToolFlag::AppendArguments(QStringList& args, VolumeIndex* index, const QString& imageName, Tool* tool)
{
    bool onlyInputBoxes = false;
    // An unchecked, optional flag gives only its off text, if any. An InputBox flag instead still
    // gives its text, followed by only its input box values.
    if (!checked && !required) {
        if (flagType != FLAG_INPUTBOX) {
            if (!offFlag.isEmpty())
                args.append(offFlag);
            return true;
        }
        onlyInputBoxes = true;
    }
    // For an InputBox flag, any element showing the data-less "Disabled" entry drops the whole
    // flag, and the call still reports success.
    if (flagType == FLAG_INPUTBOX) {
        for (const ToolFlagElement* element : std::as_const(elements)) {
            if (element->IsDisabled())
                return true;
        }
    }

    args.append(flag);
    for (ToolFlagElement* element : std::as_const(elements)) {
        if (onlyInputBoxes && element->elementType != ToolFlagElement::ELEMENT_INPUTBOX)
            continue;
        // The first failing element stops with false; the flag text and the earlier values remain
        // in args.
        if (!element->AppendArguments(args, index, imageName, tool))
            return false;
    }
    return true;
}

int ToolFlag::RequiredControls() const
{
    // Starts at 0, meaning no control sections, and keeps the strongest request among the
    // elements.
    int controls = 0;
    for (const ToolFlagElement* element : elements) {
        if (ControlOverrides(element->control, controls))
            controls = element->control;
    }
    return controls;
}

bool ToolFlag::ControlOverrides(int candidate, int current)
{
    // Ranks -1 over -2 over the largest positive count, with 0 lowest. For example, elements with
    // controls 2, -2, 3 give 2, then -2, and 3 does not override -2.
    if (candidate == -1)
        return true;
    if (candidate == -2)
        return current != -1;
    return current != -1 && current != -2 && current < candidate;
}

void ToolFlag::CheckedEnables(int state)
{
    ReportBoundary::Guard([&]() { StateChanged(state, true, true); });
}

void ToolFlag::CheckedDisables(int state)
{
    ReportBoundary::Guard([&]() { StateChanged(state, true, false); });
}

void ToolFlag::UncheckedEnables(int state)
{
    ReportBoundary::Guard([&]() { StateChanged(state, false, true); });
}

void ToolFlag::UncheckedDisables(int state)
{
    ReportBoundary::Guard([&]() { StateChanged(state, false, false); });
}

void ToolFlag::StateChanged(int state, bool whenChecked, bool value)
{
    // An InputBox flag hears its own input box: index 0 ("Specify...") is on.
    const bool isChecked = flagType == FLAG_INPUTBOX ? state == 0 : state == Qt::Checked;
    // Only the matching state acts: CheckedEnables turns the flag on when the box is checked and
    // does nothing when it is unchecked.
    if (isChecked == whenChecked)
        SetChecked(value);
}

void ToolFlag::IndexChanged(const QString& text)
{
    ReportBoundary::Guard([&]() {
        // The flag is on only when every dependency's pattern matches the whole text; with no
        // dependencies, it stays on.
        bool on = true;
        for (const FlagDependency& dependency : std::as_const(dependencies)) {
            if (!Wildcard(dependency.code).match(text).hasMatch())
                on = false;
        }
        // An InputBox flag ignores the result and keeps its checked state.
        if (flagType != FLAG_INPUTBOX)
            SetChecked(on);
    });
}

void ToolFlag::SetChecked(bool on)
{
    // checked is set before the elements refresh, since UpdateEnabled reads the flag's checked and
    // required fields.
    checked = on;
    for (ToolFlagElement* element : std::as_const(elements))
        element->UpdateEnabled();
}
