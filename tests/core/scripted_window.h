// A window double for the core tests: records every call the playback makes, and delivers
// scripted input events to the playback's input at given pumps.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "playback.h"

namespace carousel {

// Thrown by end_program, as the real program would exit there.
struct ProgramEnded {};
// Thrown when the script has run its given number of pumps.
struct ScriptFinished {};

struct ScriptedEvent {
    enum class Kind { kKey, kClick, kMove, kDoubleClick };
    Kind kind;
    char16_t code = 0;   // kKey: the character code
    float x = 0, y = 0;  // kMove: picture-area units
};
inline ScriptedEvent key(char16_t c) { return {ScriptedEvent::Kind::kKey, c}; }
inline ScriptedEvent click() { return {ScriptedEvent::Kind::kClick}; }
inline ScriptedEvent move(float x, float y) { return {ScriptedEvent::Kind::kMove, 0, x, y}; }
inline ScriptedEvent double_click() { return {ScriptedEvent::Kind::kDoubleClick}; }

// Hands `event` to `input`, as a window's dispatch would.
inline void deliver(const ScriptedEvent& event, PlaybackInput& input) {
    switch (event.kind) {
        case ScriptedEvent::Kind::kKey:
            input.key(event.code);
            break;
        case ScriptedEvent::Kind::kClick:
            input.click();
            break;
        case ScriptedEvent::Kind::kMove:
            input.move_to(event.x, event.y);
            break;
        case ScriptedEvent::Kind::kDoubleClick:
            input.double_click();
    }
}

class ScriptedWindow : public PlaybackWindow {
public:
    // `pump_limit`: the pump after which the script stops the run with ScriptFinished.
    // `pause_count`: the playback's count (the program's busy count unless given).
    explicit ScriptedWindow(int pump_limit, PauseCount pause_count = busy_count)
        : playback_(*this, pause_count), pump_limit_(pump_limit) {}

    // Deliver `events`, in this order, during pump number `pump` (the first pump is 1).
    void at_pump(int pump, std::vector<ScriptedEvent> events) {
        auto& queued = script_[pump];
        queued.insert(queued.end(), events.begin(), events.end());
    }

    // Runs the playback until the program ends or the script runs out.
    void run(StartMode start = StartMode::kRunning) {
        try {
            playback_.run(start);
        } catch (const ProgramEnded&) {
            ended_ = true;
        } catch (const ScriptFinished&) {
        }
    }

    void load_picture(int i) override { log_.push_back("load " + std::to_string(i)); }
    void show_picture(int i) override {
        log_.push_back("show " + std::to_string(i));
        shown_.push_back(i);
        if (on_show) on_show(i);
    }
    void pump_events(PlaybackInput& input) override {
        ++pumps_;
        log_.push_back("pump " + std::to_string(pumps_));
        if (before_events) before_events(pumps_);
        if (auto it = script_.find(pumps_); it != script_.end()) {
            for (const ScriptedEvent& event : it->second) deliver(event, input);
        }
        if (pumps_ >= pump_limit_) throw ScriptFinished{};
    }
    [[noreturn]] void end_program() override {
        log_.push_back("end");
        throw ProgramEnded{};
    }
    void next_pump_in(std::int64_t ns) override { next_pump_ns_.push_back(ns); }

    // Called at each show with the picture shown, and at each pump before its events.
    std::function<void(int picture)> on_show;
    std::function<void(int pump)> before_events;

    Playback& playback() { return playback_; }
    const PlaybackState& state() const { return playback_.state(); }
    const std::vector<std::string>& log() const { return log_; }
    const std::vector<int>& shown() const { return shown_; }
    // What the playback said before each show of how long the pause after it lasts.
    const std::vector<std::int64_t>& next_pump_ns() const { return next_pump_ns_; }
    int pumps() const { return pumps_; }
    bool ended() const { return ended_; }

private:
    Playback playback_;
    int pump_limit_;
    std::map<int, std::vector<ScriptedEvent>> script_;
    std::vector<std::string> log_;
    std::vector<int> shown_;
    std::vector<std::int64_t> next_pump_ns_;
    int pumps_ = 0;
    bool ended_ = false;
};

// Pumps 1 .. 23 belong to loading; pump 24 is the pause of the first pass of the loop.
inline constexpr int kLoadingPumps = kFrameCount - 1;
inline constexpr int kFirstPassPump = kLoadingPumps + 1;

}  // namespace carousel
