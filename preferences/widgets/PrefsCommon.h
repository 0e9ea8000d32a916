#pragma once
// Small things the preferences pages share.

#include <QColor>
#include <QPalette>
#include <QWidget>

enum PrefsLanguage { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

class QPreferencesMainWindow;
// The one preferences window (set by its constructor).
extern QPreferencesMainWindow* PreferencesWindowInstance;

// Text in RGB(70, 70, 70), RGB(120, 120, 120) when disabled.
inline void SetPageTextColour(QWidget* w)
{
    QPalette p = w->palette();
    for (auto g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, QColor(70, 70, 70));
        p.setColor(g, QPalette::ButtonText, QColor(70, 70, 70));
        p.setColor(g, QPalette::Text, QColor(70, 70, 70));
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    w->setPalette(p);
}
