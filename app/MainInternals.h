#pragma once
// What the files of the main window share; no other unit includes this.
#include "engine/Engine.h"

#include <QString>

#include <exception>

namespace app {

// Images of ilMenu by index.
enum { imgClient = 0, imgSend = 1, imgStatus = 2, imgCheck = 3, imgPrefs = 4 };

inline QString ErrorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// Runs SuspendTray now and ResumeTray when it goes out of scope, also on an exception.
class TTraySuspension {
public:
    explicit TTraySuspension(engine::TDrelvanEngine& engine) : FEngine(engine) {
        FEngine.SuspendTray();
    }
    ~TTraySuspension() { FEngine.ResumeTray(); }
    TTraySuspension(const TTraySuspension&) = delete;
    TTraySuspension& operator=(const TTraySuspension&) = delete;

private:
    engine::TDrelvanEngine& FEngine;
};

} // namespace app
