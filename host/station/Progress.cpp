/*
 * Shows the run of many ports, either as a live block redrawn in place on a terminal or as plain
 * lines appended to the output. Public calls lock the mutex, change the state and then write; the
 * private helpers expect the lock to be held and do not take it themselves. The live block works
 * by erase and draw in pairs: draw notes the width of each line it writes, and erase uses those
 * widths to find its way back up. Lasting messages go through print, which puts them above the
 * block. begin() comes first and end() last, replacing the block with a summary.
 */
#include "Progress.h"

#include <algorithm>

namespace factory::station {
namespace {

constexpr int kBarWidth = 20;
// A port name longer than this shows its last characters (the distinguishing part of a path).
constexpr size_t kPortColumn = 32;
// The narrowest screen the lines are cut for.
constexpr int kMinimumColumns = 20;

// A 40-character name becomes "..." and its last 29 characters, 32 in all.
std::string portLabel(const std::string& name) {
    if (name.size() <= kPortColumn) {
        return name;
    }
    return "..." + name.substr(name.size() - (kPortColumn - 3));
}

// H:MM:SS
std::string clockText(int64_t ms) {
    // Parts of a second are dropped: 3725000 ms is 3725 seconds, shown as 1:02:05. Hours are not
    // wrapped into days.
    const int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

Progress::Progress(std::FILE* out, bool terminal, int columns, int rows, ProgressHeader header,
                   int stepCount, std::function<int64_t()> elapsedMs)
    : out_(out),
      terminal_(terminal),
      columns_(std::max(columns, kMinimumColumns)),
      rows_(rows),
      header_(std::move(header)),
      stepCount_(stepCount),
      elapsedMs_(std::move(elapsedMs)) {}

// The index returned is the handle for the later calls, which use it on lines_ unchecked. A longer
// label widens the column for every port, so the whole block is redrawn, but only if it is on
// screen already.
size_t Progress::add(const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    Line line;
    line.port = port;
    lines_.push_back(line);
    portWidth_ = std::max(portWidth_, portLabel(port).size());
    if (terminal_ && !drawnWidths_.empty()) {
        erase();
        draw();
    }
    return lines_.size() - 1;
}

std::string Progress::cut(std::string text) const {
    // The last column stays free so that the line does not wrap: on 80 columns at most 79 bytes
    // are kept.
    if (text.size() > static_cast<size_t>(columns_ - 1)) {
        text.resize(columns_ - 1);
    }
    return text;
}

std::string Progress::render(const Line& line) const {
    std::string label = portLabel(line.port);
    label.resize(portWidth_, ' ');
    // The step in progress does not count as done. At step 4 of 7, done is 3 and 3 * 20 / 7 gives
    // 8 filled cells and 12 dots. The max covers a port still at step 0.
    const int done = std::max(line.step - 1, 0);
    const int filled = done * kBarWidth / stepCount_;
    std::string text = label + "  step " + std::to_string(line.step) + " of " +
                       std::to_string(stepCount_) + " [" + std::string(filled, '#') +
                       std::string(kBarWidth - filled, '.') + "] ";
    text += line.state == Line::Waiting ? "waiting" : line.name;
    return cut(text);
}

std::string Progress::header() const {
    int inHand = 0;
    for (const Line& line : lines_) {
        inHand += line.inHand;
    }
    return "Batch " + header_.batch + "  Station " + header_.station + "  " +
           clockText(elapsedMs_()) + "  Pool " + std::to_string(header_.poolLeft) + "  Success " +
           std::to_string(success_) + "  Failure " + std::to_string(failure_) + "  Running " +
           std::to_string(inHand);
}

// Clears the header and port lines drawn last, leaving the cursor where the header was. A line
// drawn wider than the screen is now takes the rows it wraps to.
void Progress::erase() {
    const size_t width = static_cast<size_t>(columns_);
    size_t rows = 0;
    for (size_t drawn : drawnWidths_) {
        // Rounds up: a line of 100 drawn before the screen shrank to 40 columns now takes (100 +
        // 39) / 40 = 3 rows.
        rows += drawn > width ? (drawn + width - 1) / width : 1;
    }
    // Terminals read a count of 0 as 1, so moving up with nothing drawn would wipe a line that is
    // not part of the block.
    if (rows > 0) {
        std::fprintf(out_, "\033[%zuA\r\033[J", rows);
    }
    drawnWidths_.clear();
}

// Writes one line of the display and keeps its width for the erase.
void Progress::drawLine(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
    drawnWidths_.push_back(text.size());
}

// The header and the ports in hand, as many as the screen holds under what scrolled.
void Progress::draw() {
    std::vector<const Line*> inHand;
    for (const Line& line : lines_) {
        if (line.inHand) {
            inHand.push_back(&line);
        }
    }
    // Rows for the port lines: the screen less the header and the cursor's row.
    const size_t room = rows_ > 2 ? static_cast<size_t>(rows_ - 2) : 1;
    // When not all fit, one row is given up for the "more ports" line. With 24 rows, room is 22:
    // 22 ports are all shown, while 23 give 21 lines and "2 more".
    const size_t shown = inHand.size() <= room ? inHand.size() : room - 1;
    drawLine(cut(header()));
    for (size_t i = 0; i < shown; ++i) {
        drawLine(render(*inHand[i]));
    }
    if (shown < inHand.size()) {
        drawLine(cut("... and " + std::to_string(inHand.size() - shown) + " more ports in hand"));
    }
    std::fflush(out_);
}

// A line above the display (it scrolls with the terminal and is never redrawn).
void Progress::print(const std::string& text) {
    // The block is taken away before the text and drawn anew below it; otherwise the next erase
    // would count rows from the wrong place.
    if (terminal_) {
        erase();
    }
    std::fprintf(out_, "%s\n", text.c_str());
    if (terminal_) {
        draw();
    } else {
        std::fflush(out_);
    }
}

void Progress::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
        draw();
        return;
    }
    std::fprintf(out_, "Batch %s, station %s, pool left %lld\n", header_.batch.c_str(),
                 header_.station.c_str(), static_cast<long long>(header_.poolLeft));
    std::fflush(out_);
}

void Progress::started(size_t port, int step, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Step and name are kept in plain mode too, as portDone names the failed step from them.
    lines_[port].step = step;
    lines_[port].name = name;
    lines_[port].state = Line::Running;
    if (terminal_) {
        erase();
        draw();
    }
}

void Progress::finished(size_t port, int step, const std::string& name, bool ok,
                        const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
        // Kept for portDone, which prints the reason on a terminal, where this call writes
        // nothing.
        lines_[port].message = message;
    }
    if (terminal_) {
        return;  // the line shows the next step, or the port's end
    }
    std::fprintf(out_, "%s: step %d of %d %s: %s%s%s\n", lines_[port].port.c_str(), step,
                 stepCount_, name.c_str(), ok ? "ok" : "FAILED", message.empty() ? "" : ": ",
                 message.c_str());
    std::fflush(out_);
}

void Progress::drew() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not drawn here: the new number appears with the next redraw. It stops at 0 rather than going
    // negative.
    header_.poolLeft = std::max<int64_t>(header_.poolLeft - 1, 0);
}

void Progress::setPoolLeft(int64_t left) {
    std::lock_guard<std::mutex> lock(mutex_);
    header_.poolLeft = left;
}

void Progress::portDone(size_t port, bool ok, const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    Line& line = lines_[port];
    line.state = ok ? Line::Success : Line::Failure;
    // Cleared before print, whose redraw then leaves this port out. The counters below are also
    // raised first, so the header drawn with the message already includes this result.
    line.inHand = false;
    const std::string failure =
        line.port + ": Failure at step " + std::to_string(line.step) + " " + line.name;
    if (ok) {
        ++success_;
        print(line.port + ": Success " + serial);
    } else if (terminal_) {
        ++failure_;
        print(failure + ":\n    " + line.message);
    } else {
        ++failure_;
        print(failure);  // its step's line gave the reason
    }
}

// Only prints a notice; the port's state and the counts stay as they are.
void Progress::unplugged(size_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    print(lines_[port].port + ": unplugged");
}

void Progress::resize(int columns, int rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the erase, which must measure the old lines against the width they wrap to now.
    columns_ = std::max(columns, kMinimumColumns);
    rows_ = rows;
    if (terminal_ && !drawnWidths_.empty()) {
        erase();
        draw();
    }
}

void Progress::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
        // The block is not drawn again, so the summary takes its place; print would bring it back.
        erase();
    }
    std::fprintf(out_, "Batch %s, station %s, %s elapsed, pool left %lld\n", header_.batch.c_str(),
                 header_.station.c_str(), clockText(elapsedMs_()).c_str(),
                 static_cast<long long>(header_.poolLeft));
    std::fprintf(out_, "Success: %d  Failure: %d\n", success_, failure_);
    std::fflush(out_);
}

// Locked because another thread may be in portDone, raising the count.
int Progress::success() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return success_;
}

int Progress::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

}  // namespace factory::station
