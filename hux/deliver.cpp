// deliver: queues a message for an agent. The body comes on standard input; one trailing line
// end ("\n" or "\r\n") is dropped, as `echo` and editors add one that is not part of the
// message.
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

#include "hux/commands.hpp"
#include "hux/data_home.hpp"
#include "hux/diagnostics.hpp"
#include "hux/host_input.hpp"
#include "hux/perch.hpp"
#include "hux/spool.hpp"
#include "platform/utf8.hpp"

namespace hc::hux {
namespace {

constexpr std::string_view command = "deliver";

std::string without_trailing_line_end(std::string body) {
  if (!body.empty() && body.back() == '\n') {
    body.pop_back();
    if (!body.empty() && body.back() == '\r') body.pop_back();
  }
  return body;
}

void run(const std::string& recipient, const std::string& sender, std::string input) {
  const std::string body = without_trailing_line_end(std::move(input));

  if (const auto problem = agent_id_problem(recipient)) {
    throw Failure(in_quotes(recipient) + " is not an agent id: " + *problem);
  }
  if (sender.empty() || !platform::is_valid_utf8(sender)) {
    throw Failure("the sender must be a non-empty UTF-8 name");
  }
  if (body.empty()) throw Failure("no message: standard input was empty");
  if (!platform::is_valid_utf8(body)) {
    throw Failure("the message on standard input is not UTF-8 text");
  }

  const Perch perch = perch_of(huxery(data_home()), recipient);
  std::error_code ec;
  if (!std::filesystem::is_directory(perch.dir, ec)) {
    throw Failure("no agent " + in_quotes(recipient) + ": there is no perch " + display(perch.dir));
  }

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Spool(perch.spool_db()).add(sender, body, std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0);
  // The sentinel follows the row, so whoever sees it finds the message in the spool.
  try {
    set_marker(perch, has_messages_marker);
  } catch (const Failure& failure) {
    throw Failure(std::string("the message is queued, but ") + failure.what());
  }
}

}  // namespace

int deliver(const std::vector<std::string>& arguments) {
  try {
    // Take the whole body first, even for a wrong command line: the sender's write then
    // succeeds whatever we decide below.
    std::string input = read_host_input();
    if (arguments.size() != 2) {
      report(command, "expected two arguments: <recipient-agent-id> <sender>");
      return usage_status;
    }
    run(arguments[0], arguments[1], std::move(input));
    return 0;
  } catch (const std::exception& error) {
    report(command, failure_text(error));
  }
  return 1;
}

}  // namespace hc::hux
