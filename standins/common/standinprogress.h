#pragma once

// Progress lines on standard output, in the form the workbench reads:
//   "Tool Percentage: <fraction>"
//   "Task Percentage: " A (10 characters) " Total:" B (10 characters)
// where A is the fraction done of the current step and B the tool's overall
// fraction once that step is done.
class StandinProgress
{
public:
    void Tool(double fraction) const;
    void Task(double stepFraction, double toolFractionAtEnd) const;
    // Item `done` of `total` finished, all items being one step to the end.
    void Item(int done, int total) const;
};
