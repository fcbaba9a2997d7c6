// Environment settings: each read in one place, with the texts a bad value gets.
#include "runner/cli/settings.hpp"

#include <limits>

#include "platform/utf8.hpp"
#include "runner/cli/number_text.hpp"

namespace hc::runner {
namespace {

// Flag-like settings: any value but "0" switches the thing on.
bool switched_on(const EnvLookup& env, Setting id) {
  const std::optional<std::string> value = read_setting(env, id);
  // An empty value, "false" and "00" all switch the thing on, since only the exact text "0" does
  // not. A value that is not valid UTF-8 leaves it off, because read_setting reports it as absent.
  return value && *value != "0";
}

}  // namespace

std::optional<std::string> read_setting(const EnvLookup& env, Setting id) {
  std::optional<std::string> value = env(setting_name(id)).value();
  if (value && !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool dev_build_setting(const EnvLookup& env) { return read_setting(env, Setting::dev_build).has_value(); }
bool no_capture_setting(const EnvLookup& env) { return switched_on(env, Setting::no_capture); }
bool shuffle_setting(const EnvLookup& env) { return switched_on(env, Setting::shuffle); }
bool backtrace_setting(const EnvLookup& env) { return switched_on(env, Setting::backtrace); }

OrFailure<std::optional<std::uint64_t>> shuffle_seed_setting(const EnvLookup& env) {
  const std::optional<std::string> text = read_setting(env, Setting::shuffle_seed);
  if (!text) return std::optional<std::uint64_t>();
  // A variable set to an empty string is present, so it reaches parse_number and fails there
  // instead of counting as absent. A leading plus is accepted: "+7" gives 7.
  const Number seed = parse_number(*text, std::numeric_limits<std::uint64_t>::max());
  if (!seed.ok()) {
    return RunnerFailure{std::string(setting_name(Setting::shuffle_seed)) + " is `" + *text +
                         "`, should be a number."};
  }
  return std::optional<std::uint64_t>(seed.value);
}

OrFailure<std::optional<std::size_t>> test_threads_setting(const EnvLookup& env) {
  const std::optional<std::string> text = read_setting(env, Setting::test_threads);
  if (!text) return std::optional<std::size_t>();
  const Number threads = parse_number(*text, std::numeric_limits<std::size_t>::max());
  // parse_number has only an upper bound, so zero parses well and has to be turned down here.
  if (!threads.ok() || threads.value == 0) {
    return RunnerFailure{std::string(setting_name(Setting::test_threads)) + " is `" + *text +
                         "`, should be a positive integer."};
  }
  // The cast loses nothing, because the parse was already limited to the range of size_t.
  return std::optional<std::size_t>(static_cast<std::size_t>(threads.value));
}

OrFailure<TimeThreshold> time_threshold_setting(const EnvLookup& env, Setting id,
                                                const TimeThreshold& fallback) {
  const std::string_view name = setting_name(id);
  const std::optional<std::string> value = read_setting(env, id);
  // The fallback goes back as it came; the order check below applies only to values read from the
  // environment.
  if (!value) return fallback;
  // The split is at the first comma, and later commas stay in the second part. "500,1000,2"
  // becomes "500" and "1000,2", and the second is then rejected as a number. Spaces are not
  // trimmed, so "500, 1000" fails too.
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return RunnerFailure{"Duration variable " + std::string(name) +
                         " expected to have 2 numbers separated by comma, but got " + *value};
  }
  // Both parts are views into `value`, which must stay alive and unchanged until the loop is done.
  const std::string_view parts[] = {std::string_view(*value).substr(0, comma),
                                    std::string_view(*value).substr(comma + 1)};
  std::uint64_t millis[2] = {};
  // The warn part is read first, so when both parts are bad the message quotes that one.
  for (std::size_t i = 0; i < 2; ++i) {
    const Number number = parse_number(parts[i], std::numeric_limits<std::uint64_t>::max());
    if (!number.ok()) {
      return RunnerFailure{"Duration value in variable " + std::string(name) +
                           " is expected to be a number, but got " + std::string(parts[i])};
    }
    millis[i] = number.value;
  }
  // Equal times pass: "500,500" is accepted, while "1000,500" is refused.
  if (millis[0] > millis[1]) {
    return RunnerFailure{"Test execution warn time should be less or equal to the critical time"};
  }
  return TimeThreshold{ThresholdMillis(millis[0]), ThresholdMillis(millis[1])};
}

OrFailure<case_api::ToolRunLimits> tool_run_limits_setting(const EnvLookup& env) {
  // Up to 2^31 - 1 ms (24 days): far beyond any run, and safe to add to a clock reading.
  constexpr std::uint64_t limit_max = std::numeric_limits<std::int32_t>::max();
  // A limit whose setting is absent keeps the value that ToolRunLimits starts with.
  case_api::ToolRunLimits limits;
  if (const std::optional<std::string> text = read_setting(env, Setting::leak_timeout)) {
    const Number grace = parse_number(*text, limit_max);
    // Zero passes here, unlike for the time limit below: a grace of 0 ms is a valid choice.
    if (!grace.ok()) {
      return RunnerFailure{std::string(setting_name(Setting::leak_timeout)) + " is `" + *text +
                           "`, should be a whole number of milliseconds."};
    }
    limits.leak_grace = std::chrono::milliseconds(grace.value);
  }
  if (const std::optional<std::string> text = read_setting(env, Setting::tool_timeout)) {
    const Number limit = parse_number(*text, limit_max);
    if (!limit.ok() || limit.value == 0) {
      return RunnerFailure{std::string(setting_name(Setting::tool_timeout)) + " is `" + *text +
                           "`, should be a positive number of milliseconds."};
    }
    limits.time_limit = std::chrono::milliseconds(limit.value);
  }
  return limits;
}

OrFailure<std::optional<std::string>> keep_failed_setting(const EnvLookup& env) {
  // This asks the lookup directly, because read_setting returns nullopt both for an unset variable
  // and for an unreadable one, and the two need different answers here.
  const EnvValue found = env(setting_name(Setting::keep_failed));
  std::optional<std::string> text = found.value();
  // After this, `text` is empty for both kinds of unreadable value: one the lookup could not give
  // as text, and one whose bytes are not valid UTF-8. found.set() then tells them from an unset
  // variable.
  if (text && !platform::is_valid_utf8(*text)) text.reset();
  // A directory is not a flag: one that cannot be named must not quietly keep nothing.
  if (!text && found.set()) {
    return RunnerFailure{std::string(setting_name(Setting::keep_failed)) +
                         " is not valid UTF-8, should name a directory."};
  }
  // An empty string is valid UTF-8, so it gets past the check above and needs its own.
  if (text && text->empty()) {
    return RunnerFailure{std::string(setting_name(Setting::keep_failed)) +
                         " is empty, should name a directory."};
  }
  return text;
}

OrFailure<std::optional<RepeatPlan>> repeat_setting(const EnvLookup& env) {
  const std::optional<std::string> text = read_setting(env, Setting::repeat);
  if (!text) return std::optional<RepeatPlan>();
  constexpr std::string_view until_fail = "until-fail:";
  RepeatPlan plan;
  // `count` is a view that shrinks when the prefix is removed, while `text` stays whole for the
  // failure message.
  std::string_view count = *text;
  // "until-fail:5" leaves "5" and gives a plan of at most five repetitions. "until-fail:" alone
  // leaves an empty text, which parse_number refuses.
  if (count.starts_with(until_fail)) {
    plan.until_fail = true;
    count.remove_prefix(until_fail.size());
  }
  const Number number = parse_number(count, std::numeric_limits<std::size_t>::max());
  if (!number.ok() || number.value == 0) {
    return RunnerFailure{std::string(setting_name(Setting::repeat)) + " is `" + *text +
                         "`, should be N or until-fail:N, N a positive number."};
  }
  plan.count = static_cast<std::size_t>(number.value);
  // A value of "1" still yields a plan, so the caller can tell it from an absent setting, although
  // both mean one run.
  return std::optional<RepeatPlan>(plan);
}

}  // namespace hc::runner
