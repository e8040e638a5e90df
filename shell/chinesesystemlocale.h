#pragma once

#include <QByteArray>

// Qt's file choosers write sizes and dates in the system locale, which Qt reads from the environment
// once. The interface is Chinese whatever the session's locale, so the program asks for a Chinese one
// while the application object is built and Qt reads it; then the environment and the C library get
// the session's locale back.
class ChineseSystemLocale
{
public:
    // Before the application object exists.
    ChineseSystemLocale();
    ~ChineseSystemLocale();
    ChineseSystemLocale(const ChineseSystemLocale &) = delete;
    ChineseSystemLocale &operator=(const ChineseSystemLocale &) = delete;

    // Once the application object exists: Qt reads its system locale now, the session's comes back.
    void settle();

private:
    bool m_hadValue = false;
    QByteArray m_value;
    bool m_settled = false;
};
