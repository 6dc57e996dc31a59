#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace factory::station {

// What the operator sees while the ports run. On a terminal: one line per port, redrawn in
// place (port, step k of n, a bar, the step's name), and the Success/Failure totals under
// them. Otherwise one plain line per finished step and the totals at the end, for logs.
// Every method may be called from any worker thread.
class Progress {
  public:
    // width: the terminal's columns (lines are cut to fit so that none wraps).
    Progress(std::FILE* out, bool terminal, int width, std::vector<std::string> ports,
             int stepCount);

    void begin();
    // Step number step (1 to stepCount) of the port is now running.
    void started(size_t port, int step, const std::string& name);
    void finished(size_t port, int step, const std::string& name, bool ok,
                  const std::string& message);
    // The port is through: provisioned (ok) or failed.
    void portDone(size_t port, bool ok);
    void end();

  private:
    struct Line {
        int step = 0;
        std::string name;
        enum { Waiting, Running, Success, Failure } state = Waiting;
        std::string message;
    };
    std::string render(size_t port) const;
    std::string totals() const;
    void redraw();

    std::mutex mutex_;
    std::FILE* out_;
    bool terminal_;
    int width_;
    std::vector<std::string> ports_;
    size_t portWidth_ = 0;
    int stepCount_;
    std::vector<Line> lines_;
    bool drawn_ = false;
};

}  // namespace factory::station
