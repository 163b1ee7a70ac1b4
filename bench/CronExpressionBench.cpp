// Next runs of 10,000 tasks of four common shapes, beside a plain loop that steps the same
// minutes with localtime_r and fixed compares: the expression's search should stay within 2x.
#include "Ambrel/Schedule/CronExpression.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <ctime>

namespace {

using Ambrel::Schedule::CronExpression;

constexpr int taskCount = 10'000;
const std::array<const char*, 4> cronShapes = {"*/5 * * * *", "0 * * * *", "0 9 * * 1-5", "0 0 * * 0"};
constexpr double benchStart = 1'750'000'030; // a Sunday afternoon, UTC

// The same rules written out by hand for each shape.
bool plainSelects(int shape, const std::tm& fields)
{
    switch (shape) {
    case 0:
        return fields.tm_min % 5 == 0;
    case 1:
        return fields.tm_min == 0;
    case 2:
        return fields.tm_min == 0 && fields.tm_hour == 9 && fields.tm_wday >= 1 && fields.tm_wday <= 5;
    default:
        return fields.tm_min == 0 && fields.tm_hour == 0 && fields.tm_wday == 0;
    }
}

void CronNextFire(benchmark::State& state)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    std::array<CronExpression, 4> expressions;
    for (std::size_t index = 0; index < cronShapes.size(); ++index)
        expressions[index] = CronExpression::parse(cronShapes[index]);
    for (auto _ : state)
        for (int task = 0; task < taskCount; ++task)
            benchmark::DoNotOptimize(expressions[task % 4].nextFire(Foundation::Date{benchStart}));
}

void PlainMinuteLoop(benchmark::State& state)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    for (auto _ : state)
        for (int task = 0; task < taskCount; ++task) {
            ::tzset();
            auto candidate = static_cast<std::time_t>(benchStart) / 60 * 60 + 60;
            for (int step = 0; step < 527'040; ++step, candidate += 60) {
                std::tm fields{};
                ::localtime_r(&candidate, &fields);
                if (plainSelects(task % 4, fields))
                    break;
            }
            benchmark::DoNotOptimize(candidate);
        }
}

} // namespace

BENCHMARK(CronNextFire)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMinuteLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
