#include "call_log.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

void CallLog::add(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A disabled log drops the call but keeps what it already recorded; only clear() empties it.
  if (enabled_) calls_.push_back(std::move(call));
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void CallLog::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

bool CallLog::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

std::vector<Call> CallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<Call> CallLog::select(const std::function<bool(const Call &)> &keep) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> out;
  for (const Call &call : calls_)
    if (keep(call)) out.push_back(call);
  return out;
}

std::vector<Call> CallLog::select(const std::string &function, const std::string &name) const {
  // An empty name matches every name, so count("propSetString") counts that function's calls for
  // all properties.
  return select([&](const Call &call) { return call.function == function && (name.empty() || call.name == name); });
}

std::size_t CallLog::count(const std::string &function, const std::string &name) const {
  return select(function, name).size();
}

std::size_t CallLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

std::string formatValue(int value) { return std::to_string(value); }

std::string formatValue(double value) {
  char buffer[40];
  // Tries 15, 16, then 17 significant digits and stops at the first text that reads back equal, so
  // 0.1 stops at 15 as "0.1". NaN never compares equal and leaves the 17-digit text.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string formatValue(const char *value) { return value == nullptr ? "(null)" : value; }

std::string formatValue(const void *value) {
  if (value == nullptr) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", value);
  return buffer;
}

}  // namespace standin
