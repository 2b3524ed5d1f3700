// The benchmarks' report: the console's, then a summary table.
#ifndef VQ_BENCH_TABLE_H
#define VQ_BENCH_TABLE_H

#include <vector>

#include <benchmark/benchmark.h>

// Prints as usual; each run the table shows (the medians, or the single run
// without repetitions; none that failed) goes to add(), and print() writes
// the table after the console's report.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!run.error_occurred && (median || single)) add(run);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    print();
  }

 protected:
  virtual void add(const Run &run) = 0;
  virtual void print() = 0;

  // A counter of the run, 0 where it has none.
  static double counter(const Run &run, const char *name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
  }
};

#endif
