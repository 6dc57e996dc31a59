#include "Progress.h"

#include <algorithm>

namespace factory::station {
namespace {

constexpr int kBarWidth = 20;
// A port name longer than this shows its last characters (the distinguishing part of a path).
constexpr size_t kPortColumn = 32;

std::string portLabel(const std::string& name) {
    if (name.size() <= kPortColumn) {
        return name;
    }
    return "..." + name.substr(name.size() - (kPortColumn - 3));
}

}  // namespace

Progress::Progress(std::FILE* out, bool terminal, int width, std::vector<std::string> ports,
                   int stepCount)
    : out_(out),
      terminal_(terminal),
      width_(std::max(width, 20)),
      ports_(std::move(ports)),
      stepCount_(stepCount),
      lines_(ports_.size()) {
    for (const std::string& port : ports_) {
        portWidth_ = std::max(portWidth_, portLabel(port).size());
    }
}

std::string Progress::render(size_t port) const {
    const Line& line = lines_[port];
    std::string label = portLabel(ports_[port]);
    label.resize(portWidth_, ' ');
    const int done = line.state == Line::Success ? stepCount_ : std::max(line.step - 1, 0);
    const int filled = done * kBarWidth / stepCount_;
    std::string text = label + "  step " + std::to_string(line.step) + " of " +
                       std::to_string(stepCount_) + " [" + std::string(filled, '#') +
                       std::string(kBarWidth - filled, '.') + "] ";
    switch (line.state) {
        case Line::Waiting:
            text += "waiting";
            break;
        case Line::Running:
            text += line.name;
            break;
        case Line::Success:
            text += "Success";
            break;
        case Line::Failure:
            text += "Failure at " + line.name + ": " + line.message;
            break;
    }
    if (text.size() > static_cast<size_t>(width_ - 1)) {
        text.resize(width_ - 1);
    }
    return text;
}

std::string Progress::totals() const {
    int success = 0;
    int failure = 0;
    for (const Line& line : lines_) {
        success += line.state == Line::Success;
        failure += line.state == Line::Failure;
    }
    const int running = static_cast<int>(lines_.size()) - success - failure;
    return "Success: " + std::to_string(success) + "  Failure: " + std::to_string(failure) +
           (running > 0 ? "  Running: " + std::to_string(running) : "");
}

void Progress::redraw() {
    if (drawn_) {
        // Back to the first port line: one line per port and the totals line.
        std::fprintf(out_, "\033[%zuA", lines_.size() + 1);
    }
    for (size_t port = 0; port < lines_.size(); ++port) {
        std::fprintf(out_, "\r\033[K%s\n", render(port).c_str());
    }
    std::fprintf(out_, "\r\033[K%s\n", totals().c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
        redraw();
    }
}

void Progress::started(size_t port, int step, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[port].step = step;
    lines_[port].name = name;
    lines_[port].state = Line::Running;
    if (terminal_) {
        redraw();
    }
}

void Progress::finished(size_t port, int step, const std::string& name, bool ok,
                        const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
        lines_[port].message = message;
    }
    if (terminal_) {
        return;  // the line shows the next step, or the port's end
    }
    std::fprintf(out_, "%s: step %d of %d %s: %s%s%s\n", ports_[port].c_str(), step, stepCount_,
                 name.c_str(), ok ? "ok" : "FAILED", message.empty() ? "" : ": ", message.c_str());
    std::fflush(out_);
}

void Progress::portDone(size_t port, bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    Line& line = lines_[port];
    line.state = ok ? Line::Success : Line::Failure;
    if (terminal_) {
        redraw();
    }
}

void Progress::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
        redraw();
        return;
    }
    std::fprintf(out_, "%s\n", totals().c_str());
    std::fflush(out_);
}

}  // namespace factory::station
