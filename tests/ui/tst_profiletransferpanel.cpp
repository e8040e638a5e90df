// The profile transfer panel on the profile transfer of the program's object graph, with a social
// client signed in on the fake social service: taking over an earlier edition's data is driven
// through the panel's own buttons, as a user clicks them.
#include "panelfixture.h"
#include "transferrig.h"

// The earlier edition's export of the migration tests, made to belong to the signed-in account.
#undef MIPO_TEST_DATA_DIR
// Redefined before adoptionfixture.h is included, so that header reads the migration tests' data
// directory.
#define MIPO_TEST_DATA_DIR MIPO_MIGRATION_DATA_DIR
#include "adoptionfixture.h"

#include "shell/graph/shellcontext.h"

#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

class ProfileTransferPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void legacyDataIsTakenOverThroughTheButtons()
    {
        SocialRig service;
        QVERIFY(service.started);
        // The graph gets the fake service's social seams, with socialService set to an empty QUrl.
        TransferRig rig([&service](PetApp::GraphSeams &seams) {
            seams.social = service.seams();
            seams.socialService = QUrl();
        });
        QVERIFY(rig.opened);
        PanelTest::registerTypesOnce();
        MipoTest::QmlHarness harness;
        PetApp::ShellContext shell;
        // The context is filled before publish() so the panel sees the transfer and the session
        // from its first binding.
        shell.profileTransfer = rig.transfer.get();
        shell.socialSession = rig.social;
        shell.publish(harness.engine());
        auto *panel = qobject_cast<QQuickItem *>(harness.create(MipoTest::QmlHarness::uiUrl(QStringLiteral("ProfileTransferPanel.qml")),
                                                                {{QStringLiteral("width"), 760}}));
        QVERIFY(panel);
        QVERIFY(harness.host(panel, QSize(760, 900)));
        const auto item = [panel](const char *name) { return findItem(panel, QLatin1String(name)); };
        QQuickItem *legacy = item("transferLegacyButton");
        QVERIFY(legacy);
        QCOMPARE(textOf(legacy), QStringLiteral("接续旧账号资料"));

        // Signed out, the button waits for a sign-in.
        QVERIFY(!legacy->isEnabled());
        QVERIFY(item("transferSignInHint")->isVisible());
        // Signing in enables the button asynchronously, hence the polled check.
        QVERIFY(service.signIn(*rig.social, QStringLiteral("panel@example.com")));
        QTRY_VERIFY(legacy->isEnabled());
        QVERIFY(!item("transferSignInHint")->isVisible());
        // Vitality is set to 30 so the adoption's effect can be seen as a change afterwards.
        rig.business->setVitality(30);

        const QTemporaryDir exports;
        // The export is made for the signed-in owner and pet under the default service's account
        // scope, which is what lets the panel confirm the data belongs to this account.
        const QString source = AdoptionFixture::accountExport(
            exports.path(), rig.social->ownerId(), rig.social->petId(),
            PetSocial::SocialClient::accountScopeUrl(PetSocial::SocialClient::defaultServiceUrl()));
        // The folder dialog answers with the export's path, and shown records each prompt so the
        // single folder request can be checked.
        rig.dialogs->folderAnswer = [source] { return source; };
        QVERIFY(activate(legacy));
        QCOMPARE(rig.dialogs->shown, QStringList{QStringLiteral("folder:选择旧版导出资料或隔离档目录")});
        QQuickItem *preview = item("transferPreviewBox");
        // Reading the export runs asynchronously, hence the 10 s wait; until confirmed, nothing is
        // adopted.
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), 10000);
        QCOMPARE(textOf(item("transferStatus")), QStringLiteral("已确认旧资料属于当前账号和宠物，请确认是否采用。"));
        QVERIFY(textOf(item("transferSummary")).startsWith(QStringLiteral("将采用原账号的养成状态")));
        QQuickItem *confirm = item("transferConfirmButton");
        QCOMPARE(textOf(confirm), QStringLiteral("确认采用旧资料"));
        QVERIFY(!rig.transfer->adopted());

        QVERIFY(activate(confirm));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(item("transferStatus")), QStringLiteral("已采用旧账号资料，现有副本和旅程均保留。"),
                                  10000);
        QVERIFY(!preview->isVisible());
        QVERIFY(rig.transfer->adopted());
        // Adoption records exactly one adopted-accounts entry, and vitality no longer holds the
        // value set before.
        QCOMPARE(rig.entries(QStringLiteral("adopted-accounts")).size(), 1);
        QVERIFY(rig.vitality() != 30.0);
        QVERIFY(item("transferPreviousLocalButton")->isVisible());
        const QStringList warnings = harness.warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(ProfileTransferPanelTest)
#include "tst_profiletransferpanel.moc"
