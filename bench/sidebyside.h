#pragma once

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>

// Two sides of a benchmark run in alternating order, several samples each,
// so that a busy moment of the machine meets both sides alike; ratios are
// taken per sample, between runs next to each other in time. Besides the
// wall time of each side's timed part, the processor time this process spent
// on that same part is kept: it hardly depends on what else the machine runs.
class SideBySide
{
public:
    // One side: what a sample times, with what it needs done before and
    // after (preparing targets, clearing them away) left out of both times.
    struct Side
    {
        std::function<void()> timed;
        std::function<void()> before = [] {};
        std::function<void()> after = [] {};
    };

    struct Sample
    {
        qint64 wall = 0;
        qint64 processor = 0;
    };

    SideBySide(int samples, const Side& plainSide, const Side& measuredSide)
    {
        for (int i = 0; i < samples; ++i) {
            Sample plain;
            Sample measured;
            InTurns(i, [&]() { plain = Measure(plainSide); }, [&]() { measured = Measure(measuredSide); });
            wallRatios.append(Ratio(measured.wall, plain.wall));
            processorRatios.append(Ratio(measured.processor, plain.processor));
            measuredWall.append(measured.wall);
            plainWall.append(plain.wall);
            std::printf("sample %d: %lld ms against %lld ms, ratio %.3f; processor %lld ms against %lld ms, ratio %.3f\n",
                        i + 1, static_cast<long long>(measured.wall), static_cast<long long>(plain.wall),
                        wallRatios.last(), static_cast<long long>(measured.processor),
                        static_cast<long long>(plain.processor), processorRatios.last());
            std::fflush(stdout);
        }
    }

    // The medians, with `name` for the ratio measured/plain.
    void Print(const char* name) const
    {
        std::printf("median wall: %lld ms against %lld ms\n", static_cast<long long>(Median(measuredWall)),
                    static_cast<long long>(Median(plainWall)));
        std::printf("median ratio %s: %.3f (processor time: %.3f)\n", name, Median(wallRatios),
                    Median(processorRatios));
    }

    double MedianRatio() const { return Median(wallRatios); }

    // Two timed sides of sample `sample` in turns: the first side first in
    // even samples, the second first in odd ones.
    static void InTurns(int sample, const std::function<void()>& first, const std::function<void()>& second)
    {
        if (sample % 2 == 0) {
            first();
            second();
        } else {
            second();
            first();
        }
    }

    template <typename T>
    static T Median(QList<T> values)
    {
        std::sort(values.begin(), values.end());
        const qsizetype middle = values.size() / 2;
        return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
    }

private:
    static qint64 ProcessorMilliseconds()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
               + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    }

    static Sample Measure(const Side& side)
    {
        side.before();
        const qint64 processorBefore = ProcessorMilliseconds();
        QElapsedTimer timer;
        timer.start();
        side.timed();
        Sample sample;
        sample.wall = timer.elapsed();
        sample.processor = ProcessorMilliseconds() - processorBefore;
        side.after();
        return sample;
    }

    static double Ratio(qint64 measured, qint64 plain) { return double(measured) / double(qMax<qint64>(plain, 1)); }

    QList<double> wallRatios;
    QList<double> processorRatios;
    QList<qint64> measuredWall;
    QList<qint64> plainWall;
};
