// An activity that keeps the display awake: from Begin to End the X server's
// screen saver and display power management are suspended for this client
// (the screen-saver extension's suspend, 1.1 and later). The server ends the
// suspension by itself when the client's connection goes, so a crashed
// process leaves no display awake for ever.
#pragma once

#include <string>

struct _XDisplay;

class ORV_ScreenSaverNotifications {
public:
    ORV_ScreenSaverNotifications() = default;
    ~ORV_ScreenSaverNotifications();
    ORV_ScreenSaverNotifications(const ORV_ScreenSaverNotifications&) = delete;
    ORV_ScreenSaverNotifications& operator=(const ORV_ScreenSaverNotifications&) = delete;

    // On the display DISPLAY names; false, with LastError() telling why, when
    // there is none or it lacks the extension. True at once when active.
    bool Begin();
    void End();
    bool IsActive() const { return m_display != nullptr; }
    const std::string& LastError() const { return m_error; }

private:
    _XDisplay* m_display = nullptr;  // the suspension lives as long as it
    std::string m_error;
};
