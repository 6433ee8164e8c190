// Stand-in for the transform cascading program. -load lists the transforms
// of a control chain, the one nearest the root first; the i-th -save file
// receives the first i + 1 of them added up, so that it relates that section
// to the chain's root.
#include "standinerror.h"
#include "standinio.h"
#include "standinmain.h"
#include "standinprogress.h"
#include "stosfile.h"

int main(int argc, char** argv)
{
    const QList<FlagSpec> specs = {
        {"-save", 1, -1, true},
        {"-slice_dirs", 0, -1, true},
        {"-load", 1, -1, true},
    };
    return RunStandin("qv-add-transforms", argc, argv, specs, [](const StandinArgs& args, const StandinProgress& progress) {
        const QStringList loads = args.Values("-load");
        const QStringList saves = args.Values("-save");
        if (loads.size() != saves.size())
            throw StandinError{EXIT_ARGUMENTS, QString("%1 -load files but %2 -save files").arg(loads.size()).arg(saves.size())};
        for (const QString& dir : args.Values("-slice_dirs"))
            StandinIo::RequireDir(dir);

        StosFile cascade;
        for (int i = 0; i < loads.size(); ++i) {
            const StosFile next = StosFile::Read(loads[i]);
            if (i == 0) {
                cascade = next;
            } else {
                cascade.movingInput = next.movingInput;
                cascade.movingExtent = next.movingExtent;
                cascade.translation += next.translation;
            }
            cascade.producedBy = "qv-add-transforms";
            cascade.cascaded = true;
            cascade.Write(saves[i]);
            progress.Item(i + 1, loads.size());
        }
    });
}
