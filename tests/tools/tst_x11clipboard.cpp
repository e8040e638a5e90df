// The clipboard history on a real X server (the test runs under its own Xvfb): what other programs
// offer is read off the GUI thread, and an owner that never answers holds nothing up.
#include "clipboardcases.h"
#include "eventloopgaps.h"
#include "toolsfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace ToolsFixture;

namespace {

QStringList texts(const LocalTools &tools)
{
    QStringList out;
    for (const QVariant &entry : tools.clipboardItems())
        out.append(entry.toMap().value(QStringLiteral("text")).toString());
    return out;
}

// Another X client that takes the clipboard and then never reads a request for it.
class SilentOwner
{
public:
    SilentOwner()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_intern_atom_reply_t *clipboard =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 9, "CLIPBOARD"), nullptr);
        if (!clipboard)
            return;
        xcb_set_selection_owner(m_connection, window, clipboard->atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, clipboard->atom), nullptr);
        m_owns = owner && owner->owner == window;
        std::free(owner);
        std::free(clipboard);
    }
    ~SilentOwner() { xcb_disconnect(m_connection); }
    SilentOwner(const SilentOwner &) = delete;
    SilentOwner &operator=(const SilentOwner &) = delete;

    bool owns() const { return m_owns; }

private:
    xcb_connection_t *m_connection = nullptr;
    bool m_owns = false;
};

} // namespace

class X11ClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void whatIsRecorded_data();
    void whatIsRecorded();
    void anOwnerThatNeverAnswersHoldsNothingUp();
    void theToolsEndWhileAnOwnerIsSilent();

private:
    std::unique_ptr<Profile> m_profile;
};

void X11ClipboardTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void X11ClipboardTest::init()
{
    m_profile = std::make_unique<Profile>();
    m_profile->start().setClipboardEnabled(true);
}

// This process offers the clipboard through Qt, as any program would; the history reads it back
// through the X server.
void X11ClipboardTest::whatIsRecorded_data()
{
    clipboardCases();
}

void X11ClipboardTest::whatIsRecorded()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(bool, recorded);
    LocalTools &tools = *m_profile->tools;
    const int taken = m_profile->native->clipboardResultsTaken;
    auto *mime = new QMimeData;
    mime->setText(text);
    if (!format.isEmpty())
        mime->setData(format, data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    QTRY_VERIFY(m_profile->native->clipboardResultsTaken > taken);
    QCOMPARE(texts(tools), recorded ? QStringList {text} : QStringList());
}

void X11ClipboardTest::anOwnerThatNeverAnswersHoldsNothingUp()
{
    LocalTools &tools = *m_profile->tools;
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    EventLoopGaps gaps;
    gaps.start();
    {
        SilentOwner silent;
        QVERIFY(silent.owns());
        QTRY_VERIFY(changes.size() > 0);
        // The history is on and asks the silent owner; the event loop keeps running meanwhile.
        QTest::qWait(1500);
        QVERIFY(tools.clipboardItems().isEmpty());
        // The next copy is recorded as soon as it is made, whatever the silent owner still holds up.
        QGuiApplication::clipboard()->setText(QStringLiteral("after the silent owner"));
        QTRY_COMPARE(texts(tools), QStringList {QStringLiteral("after the silent owner")});
        QTest::qWait(300);
    }
    QString report;
    QVERIFY2(!gaps.stalled(&report), qPrintable(report));
}

void X11ClipboardTest::theToolsEndWhileAnOwnerIsSilent()
{
    // This machine's own backend, held by the tools alone: ending them ends the read they started.
    QTemporaryDir folder;
    auto tools = std::make_unique<LocalTools>(folder.filePath(QStringLiteral("tools")), kProfile, kPet,
                                              PetTools::makeNativeTools());
    tools->setClipboardEnabled(true);
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    SilentOwner silent;
    QVERIFY(silent.owns());
    QTRY_VERIFY(changes.size() > 0);
    QTest::qWait(200);
    tools.reset();
    QVERIFY(!tools);
}

QTEST_MAIN(X11ClipboardTest)
#include "tst_x11clipboard.moc"
