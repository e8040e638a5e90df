/*
 * Tests the Ed25519 signature checks in PetUpdates. verifyEd25519 is the plain check and accepts
 * an empty message. verifyEd25519Signature also enforces a 32-byte key, a 64-byte signature and a
 * message of 1 byte to 1 MiB, and refuses a non-canonical S and small-order keys. The tests use
 * the RFC 8032 vectors, single-bit flips of every input, sizes just inside and outside each bound,
 * an S pushed above L, and a forged signature under small-order keys. Each foo_data slot fills the
 * table that QTest hands row by row to the slot foo.
 */
#include "releasefixture.h"
#include "updates/verify/ed25519signature.h"

#include <QTest>

using PetUpdates::verifyEd25519;
using PetUpdates::verifyEd25519Signature;

namespace {

// One published test case; the name doubles as the QTest row tag.
struct Vector
{
    const char *name;
    // The 32-byte public key; rfc8032Vectors checks this size so a mistyped hex constant fails
    // there first.
    QByteArray key;
    QByteArray message;
    // The 64-byte signature, R in the first 32 bytes and S in the last 32, which is the half
    // nonCanonicalScalarFails rewrites.
    QByteArray signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and 1024 (a message of 1023 bytes).
QList<Vector> rfcVectors()
{
    // The list is rebuilt on every call, so each test takes its own copy and can change it without
    // affecting other rows.
    return {
        {"TEST 1", QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), QByteArray(),
         QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
                             "f9b46bd25bf5f0595bbe24655141438e7a100b")},
        {"TEST 2", QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
         QByteArray::fromHex("72"),
         QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
                             "f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
        {"TEST 3", QByteArray::fromHex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"),
         QByteArray::fromHex("af82"),
         QByteArray::fromHex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
                             "4dc6594a7c15e9716ed28dc027beceea1ec40a")},
        {"TEST 1024", QByteArray::fromHex("278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e"),
         QByteArray::fromHex(
             "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c5"
             "0544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0"
             "810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82"
             "d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9"
             "a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c9"
             "4fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5"
             "d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88"
             "425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
             "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80"
             "c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae078"
             "4504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9"
             "b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
             "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc"
             "82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d371459867"
             "80fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8"
             "b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
             "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f791"
             "4f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45"
             "a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac"
             "86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0"),
         QByteArray::fromHex("0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c4"
                             "36d94b5e8fcd4f681e30a6ac00a9704a188a03")},
    };
}

// bytes is taken by value, so the caller's array stays unchanged. Bits count from the low bit of
// byte 0: bit 13 gives byte 13 / 8 = 1 and mask 1 << (13 % 8) = 0x20.
QByteArray flipped(QByteArray bytes, qsizetype bit)
{
    bytes[bit / 8] = char(bytes.at(bit / 8) ^ (1 << (bit % 8)));
    return bytes;
}

// The group order L, little-endian, as the S half of a signature is written.
const QByteArray kGroupOrder = QByteArray::fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

} // namespace

// QTest runs each private slot as a test function, feeding it the rows of the same-named _data
// slot.
class TestEd25519Signature : public QObject
{
    Q_OBJECT

private slots:
    void rfc8032Vectors_data()
    {
        // Rows carry only an index into rfcVectors(); the test function rebuilds the list and
        // takes that entry.
        QTest::addColumn<int>("index");
        const QList<Vector> vectors = rfcVectors();
        for (int i = 0; i < vectors.size(); ++i)
            QTest::newRow(vectors.at(i).name) << i;
    }

    void rfc8032Vectors()
    {
        // The vector is looked up again here from the index stored in the row.
        QFETCH(int, index);
        const Vector vector = rfcVectors().at(index);
        QCOMPARE(vector.key.size(), 32);
        QCOMPARE(vector.signature.size(), 64);
        // The plain check must accept all four vectors, including TEST 1's empty message.
        QVERIFY(verifyEd25519(vector.key, vector.message, vector.signature));
        // The program's check holds messages to 1 byte .. 1 MiB: TEST 1's empty message is out of bounds.
        QCOMPARE(verifyEd25519Signature(vector.key, vector.message, vector.signature), !vector.message.isEmpty());
    }

    // Builds one row per vector and part, giving 11 rows for the four vectors, because TEST 1 has
    // no message bits to flip.
    void anyFlippedBitFails_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("part");
        const QList<Vector> vectors = rfcVectors();
        for (int i = 0; i < vectors.size(); ++i) {
            for (const char *part : {"message", "signature", "key"}) {
                // Comparing through QByteArrayView matches the text, not the pointer, of the part
                // name.
                if (vectors.at(i).message.isEmpty() && part == QByteArrayView("message"))
                    continue;
                QTest::addRow("%s %s", vectors.at(i).name, part) << i << QString::fromLatin1(part);
            }
        }
    }

    // verifyEd25519 is used so that TEST 1's key and signature are checked too, without the size
    // bounds of verifyEd25519Signature refusing them first.
    void anyFlippedBitFails()
    {
        QFETCH(int, index);
        QFETCH(QString, part);
        const Vector vector = rfcVectors().at(index);
        // A reference into the local copy, chosen by the part column: message, signature, or key
        // by default.
        const QByteArray &original = part == QLatin1String("message") ? vector.message
            : part == QLatin1String("signature")                      ? vector.signature
                                                                      : vector.key;
        // Every bit is tried. For TEST 1024 that is 1023 * 8 = 8184 calls for the message, 512 for
        // the signature and 256 for the key.
        for (qsizetype bit = 0; bit < original.size() * 8; ++bit) {
            const QByteArray changed = flipped(original, bit);
            const bool verified = part == QLatin1String("message")
                ? verifyEd25519(vector.key, changed, vector.signature)
                : part == QLatin1String("signature") ? verifyEd25519(vector.key, vector.message, changed)
                                                     : verifyEd25519(changed, vector.message, vector.signature);
            // QFAIL stops at the first flip that still verifies and names its bit and part.
            if (verified)
                QFAIL(qPrintable(QStringLiteral("bit %1 of the %2 flipped still verifies").arg(bit).arg(part)));
        }
    }

    // The valid sizes sit at both ends of the message range, 1 and 1048576 bytes, and each refused
    // row misses one bound by one byte while the other two stay valid.
    void bounds_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<int>("messageBytes");
        QTest::addColumn<int>("signatureBytes");
        QTest::addColumn<bool>("verified");
        QTest::newRow("1 byte") << 32 << 1 << 64 << true;
        QTest::newRow("1 MiB") << 32 << 1048576 << 64 << true;
        QTest::newRow("empty message") << 32 << 0 << 64 << false;
        QTest::newRow("1 MiB + 1") << 32 << 1048577 << 64 << false;
        QTest::newRow("31-byte key") << 31 << 16 << 64 << false;
        QTest::newRow("33-byte key") << 33 << 16 << 64 << false;
        QTest::newRow("63-byte signature") << 32 << 16 << 63 << false;
        QTest::newRow("65-byte signature") << 32 << 16 << 65 << false;
    }

    void bounds()
    {
        QFETCH(int, keyBytes);
        QFETCH(int, messageBytes);
        QFETCH(int, signatureBytes);
        QFETCH(bool, verified);
        // A message of messageBytes copies of 'm'; the "1 MiB" row signs and checks 1048576 bytes.
        const QByteArray message(messageBytes, 'm');
        // A true signature, cut or padded: only the bound can refuse the sizes that are right.
        const QByteArray signature = ReleaseFixture::sign(message).leftJustified(signatureBytes, '\0', true);
        // leftJustified with truncation cuts to keyBytes or pads with zero bytes, so the 31-byte
        // row drops the last byte of the real key and the 33-byte row adds one zero.
        const QByteArray key = ReleaseFixture::publicKey().leftJustified(keyBytes, '\0', true);
        QCOMPARE(verifyEd25519Signature(key, message, signature), verified);
    }

    // Builds a signature whose S is the same scalar plus L and expects the bounded check to refuse
    // it.
    void nonCanonicalScalarFails()
    {
        // S + L is the same scalar modulo L; only S < L may be accepted.
        const Vector vector = rfcVectors().at(1);
        QByteArray signature = vector.signature;
        int carry = 0;
        // Byte-wise little-endian addition of L to S, carrying into the next byte as S is stored.
        for (int i = 0; i < 32; ++i) {
            const int sum = quint8(signature.at(32 + i)) + quint8(kGroupOrder.at(i)) + carry;
            signature[32 + i] = char(sum & 0xff);
            carry = sum >> 8;
        }
        // A zero final carry means the 32 bytes hold the whole sum, so the value tested really is
        // S + L.
        QCOMPARE(carry, 0);
        QVERIFY(!verifyEd25519Signature(vector.key, vector.message, signature));
    }

    void smallOrderKeysFail_data()
    {
        // The names in the table describe each encoding; every one gets a second row with its top
        // bit set.
        QTest::addColumn<QByteArray>("key");
        const QList<QPair<const char *, QByteArray>> keys = {
            {"y = 0, order 4", QByteArray::fromHex("0000000000000000000000000000000000000000000000000000000000000000")},
            {"identity", QByteArray::fromHex("0100000000000000000000000000000000000000000000000000000000000000")},
            {"order 8", QByteArray::fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
            {"order 8, other y", QByteArray::fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
            {"order 2", QByteArray::fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
            {"y = p", QByteArray::fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
            {"y = p + 1", QByteArray::fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        };
        for (const auto &[name, key] : keys) {
            QTest::newRow(name) << key;
            QByteArray negative = key;
            // Setting bit 7 of the last byte sets the sign bit of the encoding; both rows must be
            // refused.
            negative[31] = char(negative.at(31) | 0x80);
            QTest::addRow("%s, sign bit set", name) << negative;
        }
    }

    void smallOrderKeysFail()
    {
        QFETCH(QByteArray, key);
        // R = the identity, S = 0 satisfies the verification equation for every message under a
        // key of small order, so without the key check anybody could sign anything.
        const QByteArray forged = QByteArray::fromHex("01") + QByteArray(63, '\0');
        // Both messages lie within the 1 byte to 1 MiB bound, so only the key check can refuse
        // them.
        for (const QByteArray &message : {QByteArray("release payload"), QByteArray(1000, 'x')})
            QVERIFY(!verifyEd25519Signature(key, message, forged));
    }
};

// Generates a main() that runs the tests without a GUI application; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestEd25519Signature)
#include "tst_ed25519signature.moc"
