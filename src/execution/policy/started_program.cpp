/*
 * Works out which programs a command would start from its rules name and arguments.
 * started_programs sends make, git and the irregular wrappers to their own readers, looks the rest
 * up in kWrappers, and hands a name not found there to the data-program reader. For a table row
 * the grammar drives the option scan, started_by picks the program's position, and program_at
 * copies that argument and what follows it. setarch has its own path because of its architecture
 * argument and default shell. An empty list means that nothing is started; a failure of the scan
 * or of started_by goes straight back to the caller.
 */
#include "execution/policy/started_program.h"

#include <algorithm>
#include <array>
#include <span>

#include "execution/policy/data_program_options.h"
#include "execution/policy/git_command_options.h"
#include "execution/policy/irregular_wrappers.h"
#include "execution/policy/make_arguments.h"
#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "execution/policy/program_key.h"

namespace tessarune {
namespace {

using V = OptionValue;
using Index = std::optional<std::size_t>;

// Shared by the tables below. Listing them makes `timeout --help` a known option without an
// operand, which ends in an empty list instead of a refusal.
constexpr LongOption kHelp{"help"};
constexpr LongOption kVersion{"version"};

// V::required marks an option that takes a value, so that the value is not counted as an operand.
// In `timeout --signal KILL 5 git` the operands are `5` and `git`; without the mark, `KILL` would
// pass for the duration and `5` for the program.
constexpr std::array kTimeoutLong = {LongOption{"preserve-status"}, LongOption{"foreground"},
                                     LongOption{"kill-after", V::required}, LongOption{"signal", V::required},
                                     LongOption{"verbose"}, kHelp, kVersion};
constexpr std::array kNiceLong = {LongOption{"adjustment", V::required}, kHelp, kVersion};
constexpr std::array kNohupLong = {kHelp, kVersion};
constexpr std::array kSetsidLong = {LongOption{"ctty"}, LongOption{"fork"}, LongOption{"wait"}, kHelp, kVersion};
constexpr std::array kStdbufLong = {LongOption{"input", V::required}, LongOption{"output", V::required},
                                    LongOption{"error", V::required}, kHelp, kVersion};
constexpr std::array kIoniceLong = {LongOption{"class", V::required}, LongOption{"classdata", V::required},
                                    LongOption{"pid", V::required},   LongOption{"pgid", V::required},
                                    LongOption{"uid", V::required},   LongOption{"ignore"},
                                    kHelp,                            kVersion};
constexpr std::array kChrtLong = {
    LongOption{"batch"},     LongOption{"deadline"},      LongOption{"fifo"},
    LongOption{"idle"},      LongOption{"other"},         LongOption{"rr"},
    LongOption{"reset-on-fork"}, LongOption{"sched-runtime", V::required}, LongOption{"sched-period", V::required},
    LongOption{"sched-deadline", V::required}, LongOption{"all-tasks"}, LongOption{"max"},
    LongOption{"pid"},       LongOption{"verbose"},       kHelp,
    kVersion};
constexpr std::array kTasksetLong = {LongOption{"all-tasks"}, LongOption{"pid"}, LongOption{"cpu-list"}, kHelp,
                                     kVersion};
// `--command` is absent here, as `-c` is from the short options: started_by looks for both right
// after the lock's file.
constexpr std::array kFlockLong = {
    LongOption{"shared"},  LongOption{"exclusive"}, LongOption{"unlock"},  LongOption{"nonblock"},
    LongOption{"nb"},      LongOption{"timeout", V::required}, LongOption{"wait", V::required},
    LongOption{"conflict-exit-code", V::required}, LongOption{"close"}, LongOption{"no-fork"},
    LongOption{"verbose"}, kHelp, kVersion};
// The limits take an optional value, which getopt reads only from the same argument: `prlimit
// --nofile=64 make` sets a limit and starts make.
constexpr std::array kPrlimitLong = {
    LongOption{"pid", V::required}, LongOption{"output", V::required}, LongOption{"noheadings"},
    LongOption{"raw"},              LongOption{"verbose"},             kHelp,
    kVersion,                       LongOption{"core", V::optional},   LongOption{"data", V::optional},
    LongOption{"nice", V::optional}, LongOption{"fsize", V::optional}, LongOption{"sigpending", V::optional},
    LongOption{"memlock", V::optional}, LongOption{"rss", V::optional}, LongOption{"nofile", V::optional},
    LongOption{"msgqueue", V::optional}, LongOption{"rtprio", V::optional}, LongOption{"stack", V::optional},
    LongOption{"cpu", V::optional},  LongOption{"nproc", V::optional},  LongOption{"as", V::optional},
    LongOption{"locks", V::optional}, LongOption{"rttime", V::optional}};
constexpr std::array kTimeLong = {LongOption{"append"},      LongOption{"format", V::required},
                                  LongOption{"output", V::required}, LongOption{"portability"},
                                  LongOption{"quiet"},       LongOption{"verbose"},
                                  kHelp,                     kVersion};
constexpr std::array kWatchLong = {
    LongOption{"beep"},     LongOption{"color"},    LongOption{"differences", V::optional}, LongOption{"errexit"},
    LongOption{"chgexit"},  LongOption{"equexit", V::required}, LongOption{"interval", V::required},
    LongOption{"precise"},  LongOption{"no-title"}, LongOption{"no-wrap"}, LongOption{"exec"}, kHelp, kVersion};

constexpr std::array kSetarchLong = {
    LongOption{"32bit"},       LongOption{"fdpic-funcptrs"},   LongOption{"short-inode"},
    LongOption{"addr-compat-layout"}, LongOption{"addr-no-randomize"}, LongOption{"whole-seconds"},
    LongOption{"sticky-timeouts"}, LongOption{"read-implies-exec"}, LongOption{"mmap-page-zero"},
    LongOption{"3gb"},         LongOption{"4gb"},              LongOption{"uname-2.6"},
    LongOption{"verbose"},     LongOption{"list"},             kHelp,
    kVersion};
constexpr OptionGrammar kSetarchGrammar{"hVv3BFILRSTXZ", "", "", kSetarchLong};
constexpr std::array kLogsaveLong = {kHelp};
constexpr std::array kXvfbRunLong = {
    LongOption{"auto-servernum"}, LongOption{"error-file", V::required}, LongOption{"auth-file", V::required},
    kHelp, LongOption{"server-num", V::required}, LongOption{"listen-tcp"},
    LongOption{"xauth-protocol", V::required}, LongOption{"server-args", V::required}, LongOption{"wait", V::required}};
constexpr std::array kDbusLaunchLong = {
    kVersion, kHelp, LongOption{"sh-syntax"}, LongOption{"csh-syntax"}, LongOption{"auto-syntax"},
    LongOption{"binary-syntax"}, LongOption{"close-stderr"}, LongOption{"exit-with-session"},
    LongOption{"exit-with-x11"}, LongOption{"autolaunch", V::required}, LongOption{"config-file", V::required}};

// Every wrapper reads its options up to the program's name (getopt's "+").
struct Wrapper {
  // Matched exactly by wrapper_named. started_by and started_programs also compare against some of
  // these names (chrt, flock, watch, logsave, setarch, nice), so renaming a row without them drops
  // its special handling.
  std::string_view rules;
  OptionGrammar grammar;
  // Operands before the program's name: timeout's duration, taskset's CPU mask.
  std::size_t leading_operands = 0;
  // Options with which the wrapper acts on running processes and starts nothing.
  std::array<std::string_view, 6> acting_on_processes{};
};

// Each grammar lists the short options without a value, those that require one and those where it
// is optional, then the long names. A short option in the wrong string shifts the operands: in
// `timeout -k 2 5 make`, `2` belongs to `-k`, the operands are `5` and `make`, and one leading
// operand makes `make` the program.
constexpr std::array kWrappers = {
    Wrapper{"timeout", {"v", "ks", "", kTimeoutLong}, 1},
    Wrapper{"nice", {"", "n", "", kNiceLong}},
    Wrapper{"nohup", {"", "", "", kNohupLong}},
    Wrapper{"setsid", {"cfwhV", "", "", kSetsidLong}},
    Wrapper{"stdbuf", {"", "ioe", "", kStdbufLong}},
    Wrapper{"ionice", {"thV", "cnpPu", "", kIoniceLong}, 0, {"p", "P", "u", "pid", "pgid", "uid"}},
    Wrapper{"chrt", {"bdfiorRampvhV", "TPD", "", kChrtLong}, 0, {"p", "pid", "m", "max"}},
    Wrapper{"taskset", {"apchV", "", "", kTasksetLong}, 1, {"p", "pid"}},
    Wrapper{"flock", {"sexnuoFhV", "wE", "", kFlockLong}},
    Wrapper{"prlimit", {"hV", "po", "cdefilmnqrstuvxy", kPrlimitLong}, 0, {"p", "pid"}},
    Wrapper{"time", {"apqvhV", "fo", "", kTimeLong}},
    Wrapper{"watch", {"bceghptwxv", "nq", "d", kWatchLong}},
    Wrapper{"setarch", kSetarchGrammar},
    Wrapper{"ssh-agent", {"cDdks", "EaOPt", "", {}}, 0, {"k"}},
    // The log file comes first; "-" for the program copies the input to the log.
    Wrapper{"logsave", {"asv", "", "", kLogsaveLong}, 1},
    Wrapper{"xvfb-run", {"ahl", "efnpsw", "", kXvfbRunLong}},
    Wrapper{"dbus-launch", {"", "", "", kDbusLaunchLong}},
};

// The pointer leads into the constant table, so it stays valid for the whole run and nobody frees
// it; null means that the name has no row.
const Wrapper* wrapper_named(std::string_view rules) {
  auto found = std::ranges::find(kWrappers, rules, &Wrapper::rules);
  return found == kWrappers.end() ? nullptr : &*found;
}

// The shell setarch starts when no program is named.
constexpr std::string_view kDefaultShell = "/bin/sh";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// nice's old spelling of its adjustment: "-5", "--5", "-+5".
bool is_niceness(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view number = arg.substr(1);
  if (number.front() == '-' || number.front() == '+') number.remove_prefix(1);
  // A bare `--` loses its second dash and leaves an empty number, which all_digits rejects, so the
  // end-of-options mark is not rewritten as an adjustment. `-n5` fails at the letter and stays an
  // ordinary option.
  return all_digits(number);
}

// The operand at `position` among the operands, when there is one.
Index operand_at(const OptionScan& scan, std::size_t position) {
  if (position < scan.operands.size()) return scan.operands[position];
  return std::nullopt;
}

// Gives the program's position in `args`, an empty Index when nothing is started, or a failure for
// a shell command. The scan may come from a rewritten copy of the arguments, so both lists must
// have the same length and order.
Result<Index> started_by(const Wrapper& wrapper, const OptionScan& scan, const std::vector<std::string>& args) {
  // This comes before any operand is read: in `taskset -p 3 1234` the second operand is a process
  // number, which would otherwise be taken for the program. Unused slots of the array are empty
  // and skipped.
  for (std::string_view option : wrapper.acting_on_processes)
    if (!option.empty() && scan.has(option)) return Index();
  if (wrapper.rules == "chrt") {
    // The priority comes first; a program named without one is judged all the same.
    const Index first = operand_at(scan, 0);
    // `chrt -f 10 make` has the operands `10` and `make`, so the second is the program; in `chrt
    // make` the first is. With no operand the result is empty.
    return first && all_digits(args[*first]) ? operand_at(scan, 1) : first;
  }
  if (wrapper.rules == "flock") {
    // After the lock's file, either "-c"/"--command" and a shell command, or the program.
    const Index file = operand_at(scan, 0);
    // A lock's file with nothing after it starts no program, as in `flock 9`, which locks an open
    // descriptor. The next argument is taken by its place in `args`, so a `-c` there is seen as
    // written.
    if (!file || *file + 1 >= args.size()) return Index();
    const std::string& next = args[*file + 1];
    if (next == "-c" || next == "--command") return fail(std::string(kInlineCodeError));
    return Index(*file + 1);
  }
  if (wrapper.rules == "watch" && !scan.operands.empty() && !scan.has("x") && !scan.has("exec")) {
    // Without -x the command is a shell's: "sh -c" with the arguments joined.
    return fail(std::string(kInlineCodeError));
  }
  // Too few operands, as in `nice` alone or `timeout 5`, leave this empty, which means that
  // nothing is started.
  const Index program = operand_at(scan, wrapper.leading_operands);
  if (wrapper.rules == "logsave" && program && args[*program] == "-") return Index();
  return program;
}

// Splits at the index: for `5 git status` and index 1 the program is `git` and its arguments are
// `status`. An index that is set must lie inside `args`.
std::vector<StartedProgram> program_at(const std::vector<std::string>& args, Index index) {
  if (!index) return {};
  return {StartedProgram{args[*index], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                                                                args.end())}};
}

// setarch takes the architecture first; under an architecture's name (x86_64, whose
// rules are setarch's) it takes none. A first argument that names no architecture
// would make setarch fail, so it is judged as the program, as the architecture's
// name would start it. Without a program setarch starts the shell.
Result<std::vector<StartedProgram>> setarch_started(const Wrapper& wrapper, const std::vector<std::string>& args) {
  // In `setarch x86_64 -R make` the scan begins at `-R`, since the architecture would otherwise be
  // the first operand and end the options. program_at indexes the full `args`, so the positions
  // found must count from its start, not from here.
  const std::size_t from = !args.empty() && is_architecture_name(args[0]) ? 1 : 0;
  const OptionScan scan = TRY(scan_options(wrapper.grammar, args, from));
  // This has to precede the check for missing operands, or `setarch --help` would be reported as
  // starting the shell.
  if (scan.has("list") || scan.has("h") || scan.has("help") || scan.has("V") || scan.has("version")) return {};
  if (scan.operands.empty()) return std::vector<StartedProgram>{StartedProgram{std::string(kDefaultShell), {}}};
  return program_at(args, scan.operands.front());
}

}  // namespace

// Covers the table and the irregular wrappers. started_programs answers for make and git before it
// consults either.
bool is_wrapper(std::string_view rules) {
  return wrapper_named(rules) != nullptr || is_irregular_wrapper(rules);
}

Result<std::vector<StartedProgram>> started_programs(std::string_view rules, const std::vector<std::string>& args,
                                                     const StartContext& context) {
  if (rules == "make") return make_program_variables(args);
  if (rules == "git") return git_started_programs(args);
  if (is_irregular_wrapper(rules)) return irregular_wrapper_programs(rules, args);
  const Wrapper* wrapper = wrapper_named(rules);
  // The context is used on this path alone; the wrappers are judged by their arguments.
  if (wrapper == nullptr) return data_program_starts(rules, args, context.program, context.cwd);
  if (wrapper->rules == "setarch") return setarch_started(*wrapper, args);
  std::vector<std::string> read = args;
  // `-5` becomes `--adjustment=5` and `--5` becomes `--adjustment=-5`, a form the grammar knows.
  // Each argument is replaced in place, so positions in `read` still hold for `args`.
  if (rules == "nice")
    for (std::string& arg : read)
      if (is_niceness(arg)) arg = "--adjustment=" + arg.substr(1);
  const OptionScan scan = TRY(scan_options(wrapper->grammar, read));
  // The original `args` are used here because the rewriting also touches what follows the program:
  // in `nice -5 git log -3`, git must still be given `-3`.
  return program_at(args, TRY(started_by(*wrapper, scan, args)));
}

}  // namespace tessarune
