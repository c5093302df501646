/*
 * Runs programs in three ways on top of the process primitives: to the end with captured output,
 * in the background with log files, or in the background with a pipe read line by line. Both
 * background classes own their child through process_, which becomes kNoHandle as soon as the
 * child has been collected. That reset matters because the id may then be reused, and a later kill
 * could hit a stranger. Their destructors kill a child not yet seen to end.
 */
#include "support/run_program.h"

#include <utility>

#include "support/process_os.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

ProgramResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    TempDir dir;
    // Files take output of any length, whereas a pipe nobody reads during the wait could fill up
    // and block the child for good.
    const os::Output out{os::Output::To::File, dir / "stdout"};
    const os::Output err{os::Output::To::File, dir / "stderr"};
    os::Child child = os::startProcess(exe, args, environmentWith(env), out, err);
    ProgramResult result;
    // Without a timeout waitProcess either returns a code or throws. The files are read only after
    // it, when the program has finished writing.
    result.exitCode = os::waitProcess(child.process, std::nullopt).value_or(-1);
    result.out = os::asText(readAll(out.file));
    result.err = os::asText(readAll(err.file));
    return result;
}

StartedProgram::StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& env,
                               const std::filesystem::path& logs, const std::string& name)
    : process_(os::startProcess(exe, {}, environmentWith(env), {os::Output::To::File, logs / (name + ".out")},
                                {os::Output::To::File, logs / (name + ".err")})
                   .process) {}

StartedProgram::~StartedProgram() {
    if (process_ != os::kNoHandle) {
        kill9();
    }
}

// Meaningful only until waitExit has returned the exit code or kill9 was called.
ProcessId StartedProgram::pid() const {
    return os::processId(process_);
}

int StartedProgram::waitExit(Duration timeout) {
    if (process_ == os::kNoHandle) {
        return -2;
    }
    auto code = os::waitProcess(process_, timeout);
    if (!code) {
        return -2;
    }
    // The code is handed out once; a further call finds no handle and returns -2.
    process_ = os::kNoHandle;
    return *code;
}

void StartedProgram::kill9() {
    if (process_ != os::kNoHandle) {
        os::killProcess(process_);
        process_ = os::kNoHandle;
    }
}

RunningProgram::RunningProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
    // The empty Output for stderr means Inherit, so error messages appear among the test's own.
    os::Child child = os::startProcess(exe, args, environmentWith(env), {os::Output::To::Pipe, {}}, {});
    process_ = child.process;
    output_ = child.outPipe;
}

RunningProgram::~RunningProgram() {
    kill();
    os::closePipe(output_);
}

std::string RunningProgram::readLine(Duration timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end = std::string::npos;
    while ((end = pending_.find('\n')) == std::string::npos) {
        if (!os::readPipe(output_, pending_, deadline)) {
            // Leaves pending_ empty. If "he" had come when time ran out, it is returned now, and a
            // later "llo\n" reads as the line "llo".
            return std::exchange(pending_, {});
        }
    }
    std::string line = pending_.substr(0, end);
    // The newline goes too: from "one\r\ntwo" the call returns "one" and keeps "two".
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

int RunningProgram::waitExit(Duration timeout) {
    if (process_ == os::kNoHandle) {
        return -2;
    }
    auto code = os::waitProcess(process_, timeout);
    if (!code) {
        return -2;
    }
    process_ = os::kNoHandle;
    return *code;
}

// A request that cannot be sent returns at once without waiting. A program already seen to end
// gets no request.
int RunningProgram::stop(Stop how, Duration timeout) {
    if (process_ != os::kNoHandle &&
        !os::requestStop(process_,
                         how == Stop::Interrupt ? os::StopRequest::Interrupt : os::StopRequest::Terminate)) {
        return kStopNotDelivered;
    }
    const int code = waitExit(timeout);
    // Still running (-2) counts as a refusal to stop only where requests surely arrive; elsewhere
    // it becomes kStopNotDelivered. An actual exit code passes through unchanged.
    return code == -2 && os::stopsMayBeLost() ? kStopNotDelivered : code;
}

void RunningProgram::kill() {
    if (process_ != os::kNoHandle) {
        os::killProcess(process_);
        process_ = os::kNoHandle;
    }
}

}  // namespace zarvek::testing
