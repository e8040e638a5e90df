// The social page on a real social client talking to the fake social service, and on a real demo
// inbox: sign-in, friends and their switches, messages shown as plain text, replies, failed sends,
// the reset on an account switch, and the page without a client.
#include "panelfixture.h"
#include "socialrig.h"

#include "actions/offlinemailbox.h"

#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

// Each test rebuilds the social page through load(). The page is either bound to a client signed
// in against the rig's fake service or left without one, and an offline mailbox is always present.
class SocialPanelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SocialRig> rig;
    // load() hands the shell a raw pointer to this client, so it must outlive the fixture. cleanup
    // resets the fixture and mailbox before the client.
    std::unique_ptr<PetSocial::SocialClient> client;
    std::unique_ptr<OfflineMailbox> mailbox;
    std::unique_ptr<PanelTest::Fixture> fixture;
    QQuickItem *panel = nullptr;

    // Searching below a given card lets names repeated in every card, such as removeFriend or
    // markRead, resolve to that card's own control.
    QQuickItem *item(const QString &name, QQuickItem *below = nullptr) const
    {
        return findItem(below ? below : panel, name);
    }
    bool load(bool withClient = true)
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        // The demo mailbox lives in the fixture's temporary directory under a fresh identity, so
        // no test sees another's demo messages.
        mailbox = std::make_unique<OfflineMailbox>(fixture->temp.path() + QStringLiteral("/offline-demo"),
                                                   Identity::newUuid());
        // Without a client, socialSession is simply left unset. The page then shows its offline
        // state.
        if (withClient)
            fixture->shell.socialSession = client.get();
        fixture->shell.offlineMailbox = mailbox.get();
        // The shell is published before the panel is created, so the panel binds to the session
        // and mailbox from the start.
        fixture->publish();
        panel = fixture->panel(QStringLiteral("SocialPanel.qml"), QSize(760, 3000), {{QStringLiteral("width"), 760}});
        return panel != nullptr;
    }
    bool signedIn(const QString &email = QStringLiteral("me@example.com"))
    {
        // The client is replaced even when sign-in fails. load() only runs once signIn has
        // succeeded.
        client = rig->client(rig->newProfile());
        return rig->signIn(*client, email) && load();
    }
    // Writes the text property directly. Handlers bound to text changes still run, which is what
    // clears the code when the email changes.
    void setText(const QString &field, const QString &text) { item(field)->setProperty("text", text); }
    // Lists the kind of each pending client operation, so a test can look for one kind without
    // knowing its position.
    QStringList operationKinds() const
    {
        QStringList kinds;
        for (const QVariant &entry : client->operations())
            kinds.append(entry.toMap().value(QStringLiteral("kind")).toString());
        return kinds;
    }

private slots:
    void init()
    {
        rig = std::make_unique<SocialRig>();
        // A new rig per test; a rig that failed to start fails the test here.
        QVERIFY(rig->started);
    }

    void cleanup()
    {
        // fixture is null when a test failed before calling load(), so there are no warnings to
        // collect.
        const QStringList warnings = fixture ? fixture->takeWarnings() : QStringList();
        // Destroyed in reverse order of dependency: the page and fixture first, then the mailbox
        // and client it points to, and the rig last.
        fixture.reset();
        mailbox.reset();
        client.reset();
        rig.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void withoutAClient()
    {
        QVERIFY(load(false));
        QCOMPARE(textOf(item(QStringLiteral("socialStatus"))), QStringLiteral("离线也能陪伴咪珀"));
        QVERIFY(item(QStringLiteral("signInCard"))->isVisible());
        QVERIFY(!item(QStringLiteral("accountPart"))->isVisible());
        // With no client, both sign-in actions are disabled, while the demo card remains usable.
        QVERIFY(!item(QStringLiteral("requestCode"))->isEnabled());
        QVERIFY(!item(QStringLiteral("verifyCode"))->isEnabled());
        QVERIFY(item(QStringLiteral("demoCard"))->isVisible());

        QVERIFY(activate(item(QStringLiteral("demoVisit"))));
        // The demo visit lands in the mailbox asynchronously, hence the QTRY wait for exactly one
        // message.
        QTRY_COMPARE(mailbox->messages().size(), 1);
        const QString id = mailbox->messages().first().toMap().value(QStringLiteral("id")).toString();
        QQuickItem *demo = item(QStringLiteral("demoMessage-") + id);
        QVERIFY(demo);
        // The card is found under the message's id, and its state reads as not yet shown.
        QCOMPARE(textOf(item(QStringLiteral("demoState"), demo)), QStringLiteral("未显示"));
        item(QStringLiteral("demoReplyField"), demo)->setProperty("text", QStringLiteral("收到"));
        QVERIFY(activate(item(QStringLiteral("demoSaveReply"), demo)));
        // Saving the reply writes it straight into the mailbox record.
        QCOMPARE(mailbox->messages().first().toMap().value(QStringLiteral("reply")).toString(), QStringLiteral("收到"));
    }

    void signInByEmailCode()
    {
        client = rig->client(rig->newProfile());
        // Restoration is awaited before the page loads, so the page starts from the client's
        // settled signed-out state.
        QVERIFY(SocialRig::waitRestored(*client));
        QVERIFY(load());
        setText(QStringLiteral("emailField"), QStringLiteral("new@example.com"));
        QVERIFY(activate(item(QStringLiteral("requestCode"))));
        // Exactly one request must reach the code endpoint, and the client then holds a challenge.
        QVERIFY(rig->waitForRequests("/v1/auth/request", 1));
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        setText(QStringLiteral("codeField"), QStringLiteral("123456"));
        // Another address forgets the code and the challenge.
        setText(QStringLiteral("emailField"), QStringLiteral("new2@example.com"));
        QCOMPARE(textOf(item(QStringLiteral("codeField"))), QString());
        QVERIFY(client->emailChallenge().isEmpty());

        QVERIFY(activate(item(QStringLiteral("requestCode"))));
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        // The fake service hands out the code it issued to this address, so verification succeeds.
        setText(QStringLiteral("codeField"), rig->service.codeFor(QStringLiteral("new2@example.com")));
        QVERIFY(activate(item(QStringLiteral("verifyCode"))));
        QTRY_VERIFY(item(QStringLiteral("accountPart"))->isVisible());
        QVERIFY(!item(QStringLiteral("signInCard"))->isVisible());
        QCOMPARE(textOf(item(QStringLiteral("profileName"))), QStringLiteral("new2"));
        QVERIFY(textOf(item(QStringLiteral("friendCode"))).startsWith(QStringLiteral("好友码：")));
        QVERIFY(activate(item(QStringLiteral("doNotDisturb"))));
        QVERIFY(client->doNotDisturb());
    }

    void friendSwitches()
    {
        QVERIFY(signedIn());
        // Two friends are made so the pending remove question can move between cards.
        const QString friendId = rig->befriend(*client);
        const QString other = rig->befriend(*client, QStringLiteral("other@example.com"));
        QVERIFY(rig->sync(*client));
        QVERIFY(activate(item(QStringLiteral("tab-friends"))));
        QVERIFY(item(QStringLiteral("friendsTab"))->isVisible());
        QQuickItem *card = item(QStringLiteral("friend-") + friendId);
        QVERIFY(card);
        QCOMPARE(textOf(item(QStringLiteral("friendTitle"), card)), QStringLiteral("friend · 好友"));
        QCOMPARE(textOf(item(QStringLiteral("desktopSwitch"), card)), QStringLiteral("桌面来访：开"));

        // Removing asks twice, and the pending question follows the last friend asked about.
        QVERIFY(activate(item(QStringLiteral("removeFriend"), card)));
        QCOMPARE(textOf(item(QStringLiteral("removeFriend"), card)), QStringLiteral("确认删除好友"));
        QQuickItem *otherCard = item(QStringLiteral("friend-") + other);
        QVERIFY(activate(item(QStringLiteral("removeFriend"), otherCard)));
        QCOMPARE(textOf(item(QStringLiteral("removeFriend"), card)), QStringLiteral("删除好友…"));
        // No change request has been sent, because neither remove was confirmed.
        QVERIFY(rig->service.server().requestsTo("/v1/friends/change").isEmpty());

        // Turning messages off turns desktop visits off with them, and visits cannot come back alone.
        QVERIFY(activate(item(QStringLiteral("receiveTextSwitch"), card)));
        QVERIFY(rig->waitForRequests("/v1/friends/change", 1));
        // One request carries both switches off together, while receiveActions stays on.
        QCOMPARE(rig->service.server().requestsTo("/v1/friends/change").first().json(),
                 (QJsonObject{{QStringLiteral("action"), QStringLiteral("permissions")},
                              {QStringLiteral("peerID"), friendId},
                              {QStringLiteral("receiveText"), false},
                              {QStringLiteral("desktop"), false},
                              {QStringLiteral("receiveActions"), true}}));
        // The card is looked up again after the client is back online, since the old item may have
        // been replaced when the friend list refreshed.
        QTRY_VERIFY(client->online());
        card = item(QStringLiteral("friend-") + friendId);
        QCOMPARE(textOf(item(QStringLiteral("receiveTextSwitch"), card)), QStringLiteral("接收捎话：关"));
        QCOMPARE(textOf(item(QStringLiteral("desktopSwitch"), card)), QStringLiteral("桌面来访：关"));
        // With messages off, the desktop switch is disabled, so visits cannot be turned back on
        // alone.
        QVERIFY(!item(QStringLiteral("desktopSwitch"), card)->isEnabled());

    }

    void messagesArePlainText()
    {
        QVERIFY(signedIn());
        const QString friendId = rig->befriend(*client);
        QVERIFY(rig->sync(*client));
        // The received body holds rich-text tags. The page must show them as literal characters.
        const QString markup = QStringLiteral("<b>粗体</b><img src=\"file:///etc/passwd\">");
        // The service records a message from the friend to the signed-in owner, and its id names
        // the page's entry.
        const QString received = rig->service.addMessage(friendId, client->ownerId(), markup).value(u"id").toString();
        QVERIFY(client->sendMessage(friendId, QStringLiteral("我发的")));
        QVERIFY(rig->sync(*client));
        // One received and one sent message must both reach the client before entries are checked.
        QTRY_COMPARE(client->messages().size(), 2);

        QQuickItem *entry = item(QStringLiteral("message-") + received);
        QVERIFY(entry);
        QQuickItem *text = item(QStringLiteral("messageText"), entry);
        // The entry shows the sender's name, a separator and then the body unchanged.
        QCOMPARE(textOf(text), QStringLiteral("friend：") + markup);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(item(QStringLiteral("markRead"), entry)->isVisible());
        // Messages sent by the owner get no read, reply or show controls.
        for (const QVariant &message : client->messages()) {
            const QVariantMap record = message.toMap();
            if (record.value(QStringLiteral("senderID")).toString() == client->ownerId()) {
                QQuickItem *mine = item(QStringLiteral("message-") + record.value(QStringLiteral("id")).toString());
                QVERIFY(!item(QStringLiteral("markRead"), mine)->isVisible());
                QVERIFY(!item(QStringLiteral("replyMessage"), mine)->isVisible());
                QVERIFY(!item(QStringLiteral("showMessage"), mine)->isVisible());
            }
        }

        // The visitor bubble's answer button opens the reply here.
        QVERIFY(activate(item(QStringLiteral("tab-dance"))));
        // Called from another tab, selectReply switches to messages and targets the given message,
        // as the visitor bubble's button does.
        QMetaObject::invokeMethod(panel, "selectReply", Q_ARG(QVariant, received));
        QCOMPARE(panel->property("socialTab").toString(), QStringLiteral("messages"));
        QCOMPARE(panel->property("replyId").toString(), received);
        // The padding spaces are trimmed before sending, as the body comparison below shows.
        setText(QStringLiteral("replyField"), QStringLiteral("  收到啦  "));
        QVERIFY(activate(item(QStringLiteral("sendReply"))));
        // Sending clears both the reply target and the field.
        QCOMPARE(panel->property("replyId").toString(), QString());
        QCOMPARE(textOf(item(QStringLiteral("replyField"))), QString());
        const QVariantMap reply = client->operations().last().toMap();
        QCOMPARE(reply.value(QStringLiteral("body")).toString(), QStringLiteral("收到啦"));
        QCOMPARE(reply.value(QStringLiteral("replyTo")).toString(), received);

        // Marking the received message read queues a read operation on the client.
        QVERIFY(activate(item(QStringLiteral("markRead"), item(QStringLiteral("message-") + received))));
        QVERIFY(operationKinds().contains(QStringLiteral("read")));
    }

    void failedSendsCanBeRemoved()
    {
        QVERIFY(signedIn());
        const QString friendId = rig->befriend(*client);
        QVERIFY(rig->sync(*client));
        // Every later send gets a 409 not_authorized answer from the fake service.
        rig->service.script("/v1/messages/send", FakeHttpResponse::error(409, QStringLiteral("not_authorized")));
        QVERIFY(client->sendMessage(friendId, QStringLiteral("捎不到")));
        QVERIFY(rig->sync(*client));
        // The rejected send stays in the client as its single operation.
        QCOMPARE(client->operations().size(), 1);
        const QString id = client->operations().first().toMap().value(QStringLiteral("id")).toString();
        QQuickItem *row = item(QStringLiteral("operation-") + id);
        QVERIFY(row);
        // The row shows the operation kind and a readable reason in place of the raw error code.
        QCOMPARE(textOf(item(QStringLiteral("operationText"), row)), QStringLiteral("send · 好友关系或捎话授权已变更"));
        // Cancelling removes the operation from the client, and its row disappears from the page.
        QVERIFY(activate(item(QStringLiteral("cancelOperation"), row)));
        QTRY_VERIFY(client->operations().isEmpty());
        QVERIFY(!item(QStringLiteral("operation-") + id));
    }

    void accountSwitchStartsAfresh()
    {
        QVERIFY(signedIn());
        const QString friendId = rig->befriend(*client);
        QVERIFY(rig->sync(*client));
        QVERIFY(activate(item(QStringLiteral("tab-friends"))));
        // Messaging from a friend card opens the messages tab with that friend as recipient. A
        // half-written draft is then left in the field.
        QVERIFY(activate(item(QStringLiteral("messageFriend"), item(QStringLiteral("friend-") + friendId))));
        QCOMPARE(panel->property("socialTab").toString(), QStringLiteral("messages"));
        QCOMPARE(panel->property("recipientId").toString(), friendId);
        QCOMPARE(textOf(item(QStringLiteral("recipientLine"))), QStringLiteral("捎给 friend"));
        setText(QStringLiteral("messageField"), QStringLiteral("一半"));
        QVERIFY(activate(item(QStringLiteral("tab-dance"))));
        // Opening account details shows this machine's device name.
        QVERIFY(activate(item(QStringLiteral("accountDetailsToggle"))));
        QCOMPARE(textOf(item(QStringLiteral("accountDetailsToggle"))), QStringLiteral("⌄ 账号与设备"));
        QCOMPARE(textOf(item(QStringLiteral("deviceName"))), QStringLiteral("Windows Qt（本机）"));

        // Logging out brings back the sign-in card. It also clears the recipient, the draft and
        // the details toggle, while the tab stays on messages.
        QVERIFY(activate(item(QStringLiteral("logout"))));
        QTRY_VERIFY(item(QStringLiteral("signInCard"))->isVisible());
        QCOMPARE(panel->property("socialTab").toString(), QStringLiteral("messages"));
        QVERIFY(!panel->property("accountDetails").toBool());
        QCOMPARE(panel->property("recipientId").toString(), QString());
        QCOMPARE(textOf(item(QStringLiteral("messageField"))), QString());
    }
};

QTEST_MAIN(SocialPanelTest)
#include "tst_socialpanel.moc"
