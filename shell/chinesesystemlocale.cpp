/*
 * Swaps LC_ALL for a Chinese UTF-8 locale until settle(), which runs once, from the destructor
 * too, and restores the saved value.
 */
#include "shell/chinesesystemlocale.h"

#include <QLocale>
#include <QtGlobal>

#include <clocale>

ChineseSystemLocale::ChineseSystemLocale()
    : m_hadValue(qEnvironmentVariableIsSet("LC_ALL"))
    , m_value(qgetenv("LC_ALL"))
{
    qputenv("LC_ALL", "zh_CN.UTF-8");
}

ChineseSystemLocale::~ChineseSystemLocale()
{
    settle();
}

void ChineseSystemLocale::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    // Read and kept by Qt from here on.
    (void)QLocale::system();
    if (m_hadValue)
        qputenv("LC_ALL", m_value);
    else
        qunsetenv("LC_ALL");
    // The empty name makes the C library take its locale from the restored environment.
    std::setlocale(LC_ALL, "");
}
