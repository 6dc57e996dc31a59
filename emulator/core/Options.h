#pragma once

#include <map>
#include <string>

namespace emu {

// Options of "reader-emu init": --name=value pairs. A device takes the ones it knows and
// erases them; whatever is left over is an unknown option.
class Options {
  public:
    void set(const std::string& name, const std::string& value) { values_[name] = value; }
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // Takes an option out of the set; returns fallback when it was not given.
    std::string take(const std::string& name, const std::string& fallback = "") {
        auto it = values_.find(name);
        if (it == values_.end()) {
            return fallback;
        }
        std::string value = it->second;
        values_.erase(it);
        return value;
    }
    const std::map<std::string, std::string>& remaining() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

}  // namespace emu
