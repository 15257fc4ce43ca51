/*
 * Checks NolGroupTable as a grid addressed field first, record second, both counted from one.
 * Sizes are set at construction, and reads and writes outside the grid give an empty string and
 * false while leaving the table unchanged. Appended records are padded or cut to the field count,
 * copies change independently, and a table built with no fields takes no records at all.
 */
#include "components/groupservice/nolgrouptable.h"

#include <QTest>

class TestNolGroupTable : public QObject
{
    Q_OBJECT

private slots:
    void emptyTable()
    {
        NolGroupTable t;
        QCOMPARE(t.fieldCount(), 0);
        QCOMPARE(t.recordCount(), 0);
        QVERIFY(t.isEmpty());
        // Even (1,1) lies outside a table with no fields, so the read is empty and the write is
        // refused.
        QCOMPARE(t.at(1, 1), QString());
        QVERIFY(!t.set(1, 1, "x"));
        // With zero fields an appended record is dropped, not stored, so the record count stays 0.
        t.appendRecord({"a"});
        QCOMPARE(t.recordCount(), 0);
    }

    void fieldFirstRecordSecondFromOne()
    {
        // The one-argument constructor fixes two fields and starts with no records; records arrive
        // only through appendRecord.
        NolGroupTable t(2);
        t.appendRecord({"Sales", "3"});
        t.appendRecord({"Staff", "12"});
        QCOMPARE(t.recordCount(), 2);
        QCOMPARE(t.at(1, 1), QStringLiteral("Sales"));
        QCOMPARE(t.at(2, 1), QStringLiteral("3"));
        QCOMPARE(t.at(1, 2), QStringLiteral("Staff"));
        // operator[] also takes the field first: t[2][2] is field 2 of record 2, "12".
        QCOMPARE(t[2][2], QStringLiteral("12"));
        QCOMPARE(t.record(2), QStringList({"Staff", "12"}));
    }

    void outsideReadsEmptyAndWritesNothing_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("record");
        QTest::newRow("field 0") << 0 << 1;
        QTest::newRow("record 0") << 1 << 0;
        QTest::newRow("field beyond") << 3 << 1;
        QTest::newRow("record beyond") << 1 << 3;
        QTest::newRow("negative") << -1 << -1;
    }
    void outsideReadsEmptyAndWritesNothing()
    {
        QFETCH(int, field);
        QFETCH(int, record);
        NolGroupTable t(2, 2);
        // The copy taken before the calls lets the final comparison prove that no refused set
        // touched a cell.
        const NolGroupTable before = t;
        QCOMPARE(t.at(field, record), QString());
        QVERIFY(!t.set(field, record, "x"));
        QCOMPARE(t, before);
        // record() checks its bound too: record 0, 3 or -1 gives an empty list, while the
        // field-only rows keep record 1 inside the 2-by-2 table, where the list may be filled.
        QVERIFY(t.record(record).isEmpty() || (record >= 1 && record <= 2));
    }

    void recordsArePaddedAndCut()
    {
        NolGroupTable t(3);
        // Three fields: {"a"} becomes {"a","",""} and the four-value record loses "e".
        t.appendRecord({"a"});
        t.appendRecord({"b", "c", "d", "e"});
        QCOMPARE(t.recordCount(), 2);
        QCOMPARE(t.record(1), QStringList({"a", "", ""}));
        QCOMPARE(t.record(2), QStringList({"b", "c", "d"}));
    }

    void copiesAreIndependent()
    {
        NolGroupTable a(1, 1);
        QVERIFY(a.set(1, 1, "one"));
        NolGroupTable b = a;
        QVERIFY(b.set(1, 1, "two"));
        QCOMPARE(a.at(1, 1), QStringLiteral("one"));
        QCOMPARE(b.at(1, 1), QStringLiteral("two"));
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(TestNolGroupTable)
#include "tst_nolgrouptable.moc"
