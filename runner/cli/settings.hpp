// The runner's environment settings. Every HOOK_CHAIN_* setting is named once, in kSettings, and
// read by one function below; each goes through read_setting, so a value that is not valid
// UTF-8 counts as absent. A new setting is one entry in Setting and kSettings plus its reading
// function (and its line in the README: default, and what a bad value gets).
// Everything here is a pure function of the lookup it is given, so tests control the
// environment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "case_api/tool_run_limits.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/common/shared_words.hpp"

namespace hc::runner {

enum class Setting {
  test_threads,
  no_capture,
  dev_build,
  shuffle,
  shuffle_seed,
  time_unit,
  time_integration,
  time_doctest,
  backtrace,
  leak_timeout,
  tool_timeout,
  keep_failed,
  repeat,
};

struct SettingSpec {
  Setting id;
  std::string_view name;
};

// Every setting, in the order of Setting.
inline constexpr std::array kSettings = {
    SettingSpec{Setting::test_threads, "HOOK_CHAIN_TEST_THREADS"},
    SettingSpec{Setting::no_capture, "HOOK_CHAIN_NOCAPTURE"},
    SettingSpec{Setting::dev_build, "HOOK_CHAIN_DEV_BUILD"},
    SettingSpec{Setting::shuffle, "HOOK_CHAIN_SHUFFLE"},
    SettingSpec{Setting::shuffle_seed, "HOOK_CHAIN_SHUFFLE_SEED"},
    SettingSpec{Setting::time_unit, "HOOK_CHAIN_TIME_UNIT"},
    SettingSpec{Setting::time_integration, "HOOK_CHAIN_TIME_INTEGRATION"},
    SettingSpec{Setting::time_doctest, "HOOK_CHAIN_TIME_DOCTEST"},
    SettingSpec{Setting::backtrace, "HOOK_CHAIN_BACKTRACE"},
    SettingSpec{Setting::leak_timeout, "HOOK_CHAIN_LEAK_TIMEOUT"},
    SettingSpec{Setting::tool_timeout, "HOOK_CHAIN_TOOL_TIMEOUT"},
    SettingSpec{Setting::keep_failed, "HOOK_CHAIN_KEEP_FAILED"},
    SettingSpec{Setting::repeat, "HOOK_CHAIN_REPEAT"},
};

constexpr bool settings_in_order() {
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    if (static_cast<std::size_t>(kSettings[i].id) != i) return false;
  }
  return true;
}
static_assert(settings_in_order(), "kSettings must list every Setting in its order");

constexpr std::string_view setting_name(Setting id) { return kSettings[static_cast<std::size_t>(id)].name; }

// The setting's value; nullopt when it is absent or not valid UTF-8.
std::optional<std::string> read_setting(const EnvLookup& env, Setting id);

// HOOK_CHAIN_DEV_BUILD: whether the unstable switch may be given. Any value counts, even "0".
bool dev_build_setting(const EnvLookup& env);
// HOOK_CHAIN_NOCAPTURE: any value but "0" turns capture off.
bool no_capture_setting(const EnvLookup& env);
// HOOK_CHAIN_SHUFFLE: any value but "0" shuffles (read only with the unstable switch).
bool shuffle_setting(const EnvLookup& env);
// HOOK_CHAIN_BACKTRACE: absent or "0" gives failure blocks the one-time note, any other value a
// stack trace.
bool backtrace_setting(const EnvLookup& env);

// HOOK_CHAIN_SHUFFLE_SEED: nullopt when absent; a runner failure when it is not a number.
OrFailure<std::optional<std::uint64_t>> shuffle_seed_setting(const EnvLookup& env);
// HOOK_CHAIN_TEST_THREADS: nullopt when absent; a runner failure unless a positive number.
OrFailure<std::optional<std::size_t>> test_threads_setting(const EnvLookup& env);

// HOOK_CHAIN_TIME_UNIT, _INTEGRATION or _DOCTEST (`id` says which): "warn,critical" in
// milliseconds replaces `fallback` when present; a runner failure when malformed or when warn
// exceeds critical. One reader for the three, which share their form.
OrFailure<TimeThreshold> time_threshold_setting(const EnvLookup& env, Setting id,
                                                const TimeThreshold& fallback);

// HOOK_CHAIN_LEAK_TIMEOUT and HOOK_CHAIN_TOOL_TIMEOUT, in milliseconds: the grace for output
// held open after the tool exits (default 1000, 0 allowed) and the optional time limit of one
// tool run (positive). A runner failure for anything else, or past 2^31 - 1.
OrFailure<case_api::ToolRunLimits> tool_run_limits_setting(const EnvLookup& env);

// HOOK_CHAIN_KEEP_FAILED: the directory that keeps failed cases, as given; nullopt when absent,
// a runner failure when empty or set to something that is not valid UTF-8. Whether it is, or
// can be made, a directory is the run's to find out (prepare_keep_dir), since that touches the
// disk.
OrFailure<std::optional<std::string>> keep_failed_setting(const EnvLookup& env);

// A series of repetitions of the selection.
struct RepeatPlan {
  std::size_t count = 1;    // at most this many repetitions
  bool until_fail = false;  // stop after the first repetition in which a case failed
};

// HOOK_CHAIN_REPEAT: "N" or "until-fail:N", N a positive number; nullopt when absent (one run,
// reported as ever); a runner failure for anything else.
OrFailure<std::optional<RepeatPlan>> repeat_setting(const EnvLookup& env);

}  // namespace hc::runner
