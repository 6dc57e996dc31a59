#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace factory::station {

// What the header of the display names.
struct ProgressHeader {
    std::string batch;
    std::string station;
    int64_t poolLeft = 0;  // serials and write IDs left to draw (the fewer of the two)
};

// What the operator sees while the ports run. On a terminal: a header (batch, station, elapsed
// time, pool left, totals) and one line per port in hand, redrawn in place (port, step k of n,
// a bar, the step's name); each finished reader scrolls above them, with its serial, a failure
// with its whole reason on a line of its own. Otherwise one plain line per finished step and per
// finished reader, and the totals at the end, for logs. Every method may be called from any
// worker thread.
class Progress {
  public:
    // columns, rows: the terminal's size (port lines are cut to fit so that none wraps).
    // elapsedMs: the time since the run began.
    Progress(std::FILE* out, bool terminal, int columns, int rows, ProgressHeader header,
             int stepCount, std::function<int64_t()> elapsedMs);

    // A port taken in hand; returns its number for the other calls.
    size_t add(const std::string& port);
    void begin();
    // Step number step (1 to stepCount) of the port is now running.
    void started(size_t port, int step, const std::string& name);
    void finished(size_t port, int step, const std::string& name, bool ok,
                  const std::string& message);
    // Values were drawn from the pool for a reader.
    void drew();
    // What the ledger says is left in the pool now (other stations draw from it too).
    void setPoolLeft(int64_t left);
    // The port is through: provisioned (ok) with this serial, or failed.
    void portDone(size_t port, bool ok, const std::string& serial);
    // The port's reader was unplugged after it failed (plugged in again, it is taken up again).
    void unplugged(size_t port);
    // The terminal has a new size: the display is cleared as the terminal now shows it (a
    // terminal that narrowed wraps the lines drawn wider) and drawn again to fit.
    void resize(int columns, int rows);
    void end();

    int success() const;
    int failure() const;

  private:
    struct Line {
        std::string port;
        int step = 0;
        std::string name;
        enum { Waiting, Running, Success, Failure } state = Waiting;
        std::string message;
        bool inHand = true;
    };
    std::string render(const Line& line) const;
    std::string header() const;
    std::string cut(std::string text) const;
    void erase();
    void draw();
    void drawLine(const std::string& text);
    void print(const std::string& text);

    mutable std::mutex mutex_;
    std::FILE* out_;
    bool terminal_;
    int columns_;
    int rows_;
    ProgressHeader header_;
    int stepCount_;
    std::function<int64_t()> elapsedMs_;
    std::vector<Line> lines_;
    size_t portWidth_ = 0;
    int success_ = 0;
    int failure_ = 0;
    std::vector<size_t> drawnWidths_;  // the lengths of the lines drawn last, top first
};

}  // namespace factory::station
