#pragma once

#include <QList>

#include <memory>

class Pipeline;
class Section;
class Slice;
class Tool;
class ToolAlias;

// Panel tools run one after another over a selection kept for the whole run,
// as a pipeline of their own beside the volume's default pipeline. Each tool
// offered gets an alias of its own while the choice is made, so that its
// settings can be edited before it runs; the chosen ones become the steps.
// The queue advances the run and frees it once its last task has ended.
class BatchRun
{
public:
    BatchRun(const QList<Section*>& sections, const QList<Slice*>& slices);
    // Deletes the steps and every alias offered but not chosen.
    ~BatchRun();

    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // The alias that `tool` runs with in this batch, made on first use.
    ToolAlias* Offered(Tool* tool);
    // Shows the settings dialog of the tool's alias over the kept sections
    // (for tools that run on sections) or slices.
    void EditProperties(Tool* tool);

    // Makes `tools` the steps, in that order, frees the other offered
    // aliases and runs the first step as a user request.
    void Start(const QList<Tool*>& tools);
    // Runs the next step over the kept selection; false when none is left.
    bool RunNext();
    void Stop();
    bool IsRunning() const;

    const QList<Section*>& Sections() const { return sections; }
    const QList<Slice*>& Slices() const { return slices; }

private:
    // Runs `step` while the main window's selection reads as the kept one.
    template <typename Step>
    auto WithKeptSelection(Step step);

    QList<Section*> sections;
    QList<Slice*> slices;
    std::unique_ptr<Pipeline> pipeline;
    QList<ToolAlias*> offered;
};
