// A window double for the core tests: hands out 24 numbered pictures, records every call the
// engine makes, and delivers scripted input events to the real handlers at given pumps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input_commands.h"
#include "playback_loop.h"

namespace carousel {

// The double's picture: just the frame it stands for.
struct Picture {
    int frame;
};

// Thrown by end_program, as the real program would exit there.
struct ProgramEnded {};
// Thrown when the script has run its given number of pumps.
struct ScriptFinished {};

struct ScriptedEvent {
    enum class Kind { kKey, kClick, kMove, kDoubleClick };
    Kind kind;
    std::uint16_t code = 0;  // kKey: the character code
    float x = 0, y = 0;      // kMove: picture-area units
};
inline ScriptedEvent key(char16_t c) { return {ScriptedEvent::Kind::kKey, c}; }
inline ScriptedEvent click() { return {ScriptedEvent::Kind::kClick}; }
inline ScriptedEvent move(float x, float y) { return {ScriptedEvent::Kind::kMove, 0, x, y}; }
inline ScriptedEvent double_click() { return {ScriptedEvent::Kind::kDoubleClick}; }

class ScriptedWindow : public PlaybackWindow {
public:
    // `pump_limit`: the pump after which the script stops the run with ScriptFinished.
    ScriptedWindow(PlaybackState& state, int pump_limit) : state_(state), pump_limit_(pump_limit) {
        for (int i = 0; i < kFrameCount; ++i) pictures_[static_cast<std::size_t>(i)].frame = i;
    }

    // Deliver `events`, in this order, during pump number `pump` (the first pump is 1).
    void at_pump(int pump, std::vector<ScriptedEvent> events) {
        auto& queued = script_[pump];
        queued.insert(queued.end(), events.begin(), events.end());
    }

    // Run the engine until the program ends or the script runs out.
    void run() {
        FrameTable pics{};
        try {
            run_playback(state_, pics, *this);
        } catch (const ProgramEnded&) {
            ended_ = true;
        } catch (const ScriptFinished&) {
        }
    }

    const Picture* holder_picture(int i) override {
        log_.push_back("holder " + std::to_string(i));
        return &pictures_.at(static_cast<std::size_t>(i));
    }
    void show_picture(const Picture* picture) override {
        log_.push_back("show " + std::to_string(picture->frame));
        shown_.push_back(picture->frame);
        if (on_show) on_show(picture->frame);
    }
    void pump_events() override {
        ++pumps_;
        log_.push_back("pump " + std::to_string(pumps_));
        if (before_events) before_events(pumps_);
        if (auto it = script_.find(pumps_); it != script_.end()) {
            for (const ScriptedEvent& event : it->second) deliver(event);
        }
        if (pumps_ >= pump_limit_) throw ScriptFinished{};
    }
    [[noreturn]] void end_program() override {
        log_.push_back("end");
        throw ProgramEnded{};
    }

    // Called at each show with the frame shown, and at each pump before its events.
    std::function<void(int frame)> on_show;
    std::function<void(int pump)> before_events;

    const std::vector<std::string>& log() const { return log_; }
    const std::vector<int>& shown() const { return shown_; }
    int pumps() const { return pumps_; }
    bool ended() const { return ended_; }

private:
    void deliver(const ScriptedEvent& event) {
        switch (event.kind) {
            case ScriptedEvent::Kind::kKey: on_key_press(state_, *this, event.code); break;
            case ScriptedEvent::Kind::kClick: on_click(state_); break;
            case ScriptedEvent::Kind::kMove: on_pointer_move(state_, 0, 0, event.x, event.y); break;
            case ScriptedEvent::Kind::kDoubleClick: on_double_click(*this);
        }
    }

    PlaybackState& state_;
    int pump_limit_;
    std::array<Picture, kFrameCount> pictures_{};
    std::map<int, std::vector<ScriptedEvent>> script_;
    std::vector<std::string> log_;
    std::vector<int> shown_;
    int pumps_ = 0;
    bool ended_ = false;
};

// Pumps 1 .. 23 belong to loading; pump 24 is the pause of the first pass of the loop.
inline constexpr int kLoadingPumps = kFrameCount - 1;
inline constexpr int kFirstPassPump = kLoadingPumps + 1;

}  // namespace carousel
