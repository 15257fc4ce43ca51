// The group tool's grid of groups and people: columns, row formats, the load
// handlers, counts, sorting, expanding, adding a person, and the same load
// built by the plain scan-and-sort-every-batch algorithm compared cell by cell.

#include "grouptool/mainwindow/groupgrid.h"

#include "components/grid/nolsgrid.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>

using grouptool::GroupGrid;

namespace {

// kDefault (-1) stands for a colour the cell does not set; the tests expect it to be read back as
// -1 from CellBackColour and CellForeColour.
constexpr int kSilver = 0xC0C0C0;
constexpr int kWhite = 0xFFFFFF;
constexpr int kBlue = 0xFF0000; // 0x00BBGGRR
constexpr int kDefault = -1;

// The expected look of a cell: alignment code, back and fore colour, font.
struct Look
{
    // Each field is compared with what the grid reads back: CellAlignment, CellBackColour,
    // CellForeColour and, through expectedFontText, fontText. The alignment codes are passed to
    // the grid just as they are.
    int alignment;
    int back;
    int fore;
    char font; // 'd' the grid's own, 'h' Verdana 10 bold, 'l' Verdana 8 underlined
};

// Expected format of each of the 12 columns of a group header row. Column 7 has two looks: a plain
// one while no person has come for the group, and the link look (imLink true) once a person's IM
// flag has written "Enable IM" or "Disable IM" there. Columns 9 to 12, and any number outside 1 to
// 12, take the default branch.
Look headerLook(int column, bool imLink)
{
    switch (column) {
    case 1:
        return {-1, kDefault, kDefault, 'd'};
    case 2:
        return {0, kSilver, kWhite, 'd'};
    case 3:
    case 4:
        return {0, kSilver, kDefault, 'h'};
    case 5:
    case 6:
    case 8:
        return {1, kSilver, kBlue, 'l'};
    case 7:
        return imLink ? Look{1, kSilver, kBlue, 'l'} : Look{0x40020, kSilver, kDefault, 'd'};
    default:
        return {0x40020, kSilver, kDefault, 'd'};
    }
}

// Expected format of each column of a person row. Columns 3, 5 and 10 to 12 fall to the default
// branch, which gives alignment -1 and leaves the colours and font to the grid.
Look personLook(int column)
{
    switch (column) {
    case 1:
    case 2:
        return {0, kDefault, kWhite, 'd'};
    case 4:
        return {0, kDefault, kBlue, 'l'};
    case 6:
    case 7:
        return {1, kDefault, kBlue, 'l'};
    case 8:
    case 9:
        return {1, kDefault, kDefault, 'd'};
    default:
        return {-1, kDefault, kDefault, 'd'};
    }
}

// Turns a Look's font letter into the font handed to CellDetails. 'd' and any other letter give
// std::nullopt, which matches the "grid" text that fontText writes for a cell without a font of
// its own.
std::optional<QFont> fontOf(char kind)
{
    if (kind == 'h') {
        QFont f(QStringLiteral("Verdana"), 10);
        f.setBold(true);
        return f;
    }
    if (kind == 'l') {
        QFont f(QStringLiteral("Verdana"), 8);
        f.setUnderline(true);
        return f;
    }
    return std::nullopt;
}

// Describes a cell's font as one string that can be compared. A cell with no font of its own reads
// "grid". Otherwise the family, the point size and the bold and underline suffixes are joined, so
// Verdana 10 bold gives "Verdana 10 bold"; an empty suffix adds nothing, so no space is left at
// the end.
QString fontText(const NolSGrid& g, int r, int c)
{
    if (!g.CellHasFont(r, c))
        return QStringLiteral("grid");
    const QFont f = g.CellFont(r, c);
    return QStringLiteral("%1 %2%3%4")
        .arg(f.family())
        .arg(f.pointSize())
        .arg(f.bold() ? " bold" : "")
        .arg(f.underline() ? " underlined" : "");
}

// The text fontText should give for each font letter of a Look. It must stay in step with fontOf,
// which builds the same two fonts.
QString expectedFontText(char kind)
{
    switch (kind) {
    case 'h':
        return QStringLiteral("Verdana 10 bold");
    case 'l':
        return QStringLiteral("Verdana 8 underlined");
    default:
        return QStringLiteral("grid");
    }
}

// Every observable piece of the rows: order, shown flags, texts and formats.
QStringList dump(const NolSGrid& g)
{
    QStringList out;
    // Rows and columns are 1-based. Each row becomes one line: a shown row 1 starts "1:" and a
    // hidden row 2 starts "2 hidden:". It then has one bracket per column holding text, alignment,
    // image, back colour, fore colour and font. Two grids give equal dumps only if every cell
    // matches in all six values and every row in its shown flag.
    for (int r = 1; r <= g.Rows(); ++r) {
        QString line = QStringLiteral("%1%2:").arg(r).arg(g.RowShown(r) ? "" : " hidden");
        for (int c = 1; c <= g.Columns(); ++c)
            line += QStringLiteral(" [%1|%2|%3|%4|%5|%6]")
                        .arg(g.CellText(r, c))
                        .arg(g.CellAlignment(r, c))
                        .arg(g.CellImage(r, c))
                        .arg(g.CellBackColour(r, c))
                        .arg(g.CellForeColour(r, c))
                        .arg(fontText(g, r, c));
        out << line;
    }
    return out;
}

// All the texts of one column from top to bottom, which the tests use to read row order.
QStringList columnTexts(const NolSGrid& g, int c)
{
    QStringList out;
    for (int r = 1; r <= g.Rows(); ++r)
        out << g.CellText(r, c);
    return out;
}

// Two distinct 32-by-32 images, green then red, given to both the model's grid and the plain one.
// Header rows refer to them by index in column 2: 1 while the group is contracted and 0 once it is
// expanded.
QList<QPixmap> twoImages()
{
    QPixmap a(32, 32);
    a.fill(Qt::green);
    QPixmap b(32, 32);
    b.fill(Qt::red);
    return {a, b};
}

// One person record of 17 fields.
QStringList person(const QString& email, const QString& first, const QString& last,
                   const QString& im = QStringLiteral("Y"),
                   const QString& can = QStringLiteral("Y"),
                   const QString& all = QStringLiteral("N"),
                   const QString& reg = QStringLiteral("1"), const QString& nick = QString(),
                   const QString& wendaro = QStringLiteral("Y"))
{
    // QStringList(17) gives 17 empty strings, and only the indices the handlers read are filled.
    // Index 5 is the email, 6 registered, 10 nick name, 11 Wendaro, 12 can broadcast, 13 broadcast
    // to all, 14 first name, 15 last name and 16 the IM flag. With the defaults a person has IM
    // "Y", may broadcast, does not broadcast to all, is registered "1" and has Wendaro "Y".
    QStringList f(17);
    f[5] = email;
    f[6] = reg;
    f[10] = nick;
    f[11] = wendaro;
    f[12] = can;
    f[13] = all;
    f[14] = first;
    f[15] = last;
    f[16] = im;
    return f;
}

// Builds group records of two fields, the name and then the count text. For example {{"Sales",
// "12"}} gives one record, whose header shows "(12)".
GroupGrid::Records groups(std::initializer_list<std::pair<const char*, const char*>> list)
{
    GroupGrid::Records out;
    for (const auto& [name, count] : list)
        out.append(QStringList{QString::fromUtf8(name), QString::fromUtf8(count)});
    return out;
}

// The plain algorithm: every lookup scans the grid from the top, every batch
// of people ends with a sort of the whole grid.
class NaiveGrid
{
public:
    // Keeps only a reference, so the NolSGrid must outlive this object. Each method writes the
    // grid directly in the plain way, so that the dump of this grid can be compared with the dump
    // of the model's grid after the same calls.
    explicit NaiveGrid(NolSGrid& g) : g(g) {}

    // Builds the same 12 columns that columns_data expects from SetUpGrid. The last AddColumn
    // argument, c != 0 && c < 8, shows columns 2 to 8 and hides column 1 and columns 9 to 12.
    // Redraw is off while the columns are added and on again before the keys are set and the empty
    // grid is sorted.
    void setUp()
    {
        const char* keys[12] = {"0/1",     "IsHeader",      "Group Name",       "Last, First",
                                "Email",   "Can BroadCast", "Broadcast To All", "Is Reg",
                                "Wendaro", "Nick Name",     "First Name",       "Last Name"};
        const char* headers[12] = {"",
                                   "",
                                   "Group Name",
                                   "Last, First",
                                   "Email",
                                   "Can Broadcast",
                                   "Broadcast To All",
                                   "Is Registered",
                                   "Wendaro",
                                   "Nick Name",
                                   "First Name",
                                   "Last Name"};
        const int widths[12] = {32, 32, 120, 120, 80, 105, 105, 105, 70, 60, 60, 60};
        g.Redraw(false);
        g.Images(twoImages());
        for (int c = 0; c < 12; ++c)
            g.AddColumn(keys[c], headers[c], 0, -1, widths[c], c != 0 && c < 8);
        g.DefaultRowHeight(19);
        g.Redraw(true);
        defaultKeys();
        g.SortRows();
    }

    // Sets two keys, both of type 102. The first is column 3, the group name, with order 1. The
    // second is column 1, the header marker, with order 2, the descending order, as SortMMGrid's
    // second click shows. So within a group the header's "1" sorts above its people's "0". Rows
    // equal on all keys keep their order, which is how people stay in arrival order.
    void defaultKeys()
    {
        g.SortKeys().ClearKeys();
        g.SortKeys().KeyColumn(1, 3);
        g.SortKeys().KeyType(1, 102);
        g.SortKeys().KeyOrder(1, 1);
        g.SortKeys().KeyColumn(2, 1);
        g.SortKeys().KeyType(2, 102);
        g.SortKeys().KeyOrder(2, 2);
    }

    // Writes a cell's text and its whole format in one CellDetails call. Image -1 is what cells
    // without an image read back, as the person row checks expect.
    void cell(int r, int c, const QString& text, const Look& look, int image = -1)
    {
        g.CellDetails(r, c, text, look.alignment, image, look.back, look.fore, fontOf(look.font));
    }

    // Appends one shown header row per record and does not sort, so groups stay in arrival order
    // until people arrive or a sort is asked for. Column 2 starts at image 1, the contracted
    // state. The count is wrapped in parentheses, so "12" gives "(12)". A record without a count
    // gives "()", because QStringList::value returns an empty string for a missing index.
    void groupReceived(const GroupGrid::Records& t)
    {
        for (const QStringList& rec : t) {
            const int r = g.AddRow();
            cell(r, 1, "1", headerLook(1, false));
            cell(r, 2, "", headerLook(2, false), 1);
            cell(r, 3, rec.value(0), headerLook(3, false));
            cell(r, 4, "(" + rec.value(1) + ")", headerLook(4, false));
            cell(r, 5, "Delete Group", headerLook(5, false));
            cell(r, 6, "Add One", headerLook(6, false));
            cell(r, 7, "", headerLook(7, false));
            cell(r, 8, "Add Many", headerLook(8, false));
            for (int c = 9; c <= 12; ++c)
                cell(r, c, "", headerLook(c, false));
        }
    }

    // cols holds the 12 column texts in grid order. Column 1 is always written "0", the person
    // marker, and column 2 is always empty, whatever cols holds at those places.
    void personRow(int r, const QStringList& cols)
    {
        for (int c = 1; c <= 12; ++c)
            cell(r, c, c == 1 ? "0" : (c == 2 ? "" : cols.value(c - 1)), personLook(c));
    }

    // For each person, a hidden row is appended. Then the grid is searched from the top, and the
    // first row with marker "1" and exactly the same group name gets its column 7 link rewritten
    // from this person's IM flag. So each person overwrites the link, and the last person of the
    // last batch decides it. A person whose group has no header still gets a row, and no link is
    // written anywhere. The whole grid is sorted once per batch, even for an empty batch.
    void personReceived(const QString& group, const GroupGrid::Records& t)
    {
        for (const QStringList& f : t) {
            const int r = g.AddRow(-1, "", false);
            // The column texts in grid order are: the marker, an empty cell, the group, "Last,
            // First" built from fields 15 and 14 (for example "Beta, Bob"), then email, can
            // broadcast, broadcast to all, registered, Wendaro, nick name, first name and last
            // name.
            personRow(r, {"0", "", group, f.value(15) + ", " + f.value(14), f.value(5), f.value(12),
                          f.value(13), f.value(6), f.value(11), f.value(10), f.value(14),
                          f.value(15)});
            for (int h = 1; h <= g.Rows(); ++h) {
                if (g.CellText(h, 1) == "1" && g.CellText(h, 3) == group) {
                    const QString im = f.value(16);
                    // Only an empty flag or exactly "N" gives "Enable IM". "n", "y" or any other
                    // text gives "Disable IM", as imLinkLastPersonDecides_data lists.
                    cell(h, 7, !im.isEmpty() && im != "N" ? "Disable IM" : "Enable IM",
                         headerLook(7, true));
                    break;
                }
            }
        }
        g.SortRows();
    }

    // Returns true only for a person row (marker "0") whose group and address both match exactly.
    // Names that differ only in case count as different, and a header's "Delete Group" text is
    // never taken as an address.
    bool isEmailInGroup(const QString& group, const QString& email)
    {
        for (int r = 1; r <= g.Rows(); ++r)
            if (g.CellText(r, 1) == "0" && g.CellText(r, 3) == group && g.CellText(r, 5) == email)
                return true;
        return false;
    }

    // Changes only the first header row with exactly this name; if there is none, the grid is left
    // as it is. Only the text is rewritten, so the cell keeps its format.
    void changeGroupCount(const QString& group, bool increment)
    {
        for (int r = 1; r <= g.Rows(); ++r) {
            if (g.CellText(r, 1) == "1" && g.CellText(r, 3) == group) {
                const QString t = g.CellText(r, 4);
                // The first and last characters, the parentheses, are cut off. A text shorter than
                // two characters leaves nothing inside and so reads as 0.
                const QString inner = t.size() >= 2 ? t.mid(1, t.size() - 2) : QString();
                const QRegularExpressionMatch m =
                    QRegularExpression(R"(^[ \t]*([+-]?\d+))").match(inner);
                // The leading integer is read, with optional spaces or tabs and a sign allowed; if
                // there is no integer, the count is 0. For example "(12 people)" gives 12, which
                // counted up becomes "(13)". "(many)" counted up gives "(1)", and "()" counted
                // down gives "(-1)".
                const qint64 n = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                g.CellText(r, 4, "(" + QString::number(n + (increment ? 1 : -1)) + ")");
                return;
            }
        }
    }

    // The anchor is the first row of any kind with the group name, header or person, so a group
    // whose header never came still accepts a person. serverSays plays the part of the answer the
    // model gets from its add-person callback. The lookup comes first, so an unknown group fails
    // whatever the server would say. On success the header count goes up by one and a shown row is
    // inserted right after the anchor. On the default keys it ties with the group's other people,
    // so the sort leaves it there.
    bool addThisPersonToGroup(const QString& group, const QString& first, const QString& last,
                              const QString& email, bool can1, bool can2, bool serverSays)
    {
        int found = 0;
        for (int r = 1; r <= g.Rows() && found == 0; ++r)
            if (g.CellText(r, 3) == group)
                found = r;
        if (found == 0 || !serverSays)
            return false;
        changeGroupCount(group, true);
        const int r = g.AddRow(found + 1);
        // A person added here is registered "0", has Wendaro "Y" and no nick name, and the two
        // rights become "Y" or "N".
        personRow(r, {"0", "", group, last + ", " + first, email, can1 ? "Y" : "N",
                      can2 ? "Y" : "N", "0", "Y", "", first, last});
        g.SortRows();
        return true;
    }

    // For columns 4 to 12, a third ascending key goes on top of the two default keys. Since the
    // group and marker keys come first, a person never leaves its group and a header never drops
    // below its people. With flip, the column's note works as a toggle: an empty note makes this
    // click ascending and sets "DESC", and "DESC" makes it descending and clears the note. Without
    // flip the note is left alone. Columns 1 to 3 bring back the default keys only, and any other
    // number keeps the current keys. Every case ends in a full sort.
    void sortMMGrid(int col, bool flip)
    {
        if (col > 3 && col <= 12) {
            defaultKeys();
            g.SortKeys().KeyColumn(3, col);
            g.SortKeys().KeyType(3, 102);
            g.SortKeys().KeyOrder(3, 1);
            if (flip) {
                if (!g.ColumnNote(col).isEmpty()) {
                    g.SortKeys().KeyOrder(3, 2);
                    g.ColumnNote(col, "");
                } else {
                    g.ColumnNote(col, "DESC");
                }
            }
        } else if (col >= 1 && col <= 3) {
            defaultKeys();
        }
        g.SortRows();
    }

    void expandContract(const QString& group, int header)
    {
        // Image 1 in the header's column 2 means the group is contracted, so this call expands it;
        // any other image means it contracts.
        const bool expand = g.CellImage(header, 2) == 1;
        // Every non-header row with exactly this group name is shown or hidden, wherever it is.
        // The walk goes bottom up when expanding and top down when contracting.
        for (int k = 0; k < g.Rows(); ++k) {
            const int r = expand ? g.Rows() - k : k + 1;
            if (g.CellText(r, 3) == group && g.CellText(r, 1) != "1")
                g.RowShown(r, expand);
        }
        // Only the header row passed in has its image flipped and its column 2 alignment set.
        g.CellImage(header, 2, expand ? 0 : 1);
        g.CellAlignment(header, 2, 0x40020);
    }

    // The grid that every method both writes and reads; this object does not own it.
    NolSGrid& g;
};

struct Rig
{
    // Gives each test a fresh grid with a GroupGrid attached and set up through SetUpGrid. model
    // is declared after grid, so it is destroyed first and never outlives the grid it points at.
    Rig()
    {
        model = std::make_unique<GroupGrid>(&grid);
        model->SetUpGrid(twoImages());
    }
    NolSGrid grid;
    std::unique_ptr<GroupGrid> model;

    QStringList rows()
    {
        // The model may put off sorting (see sortIsPutOffUntilShownOrRead), so the sort is forced
        // before the rows are read.
        model->EnsureSorted();
        return dump(grid);
    }
};

} // namespace

// Each slot builds its own Rig, so no state passes from one test to the next. Each _data slot
// supplies the rows that QTest runs the slot of the same name with.
class TestGroupGrid : public QObject
{
    Q_OBJECT
private slots:
    void columns_data();
    void columns();
    void setUpSortKeys();
    void headerRow_data();
    void headerRow();
    void personRow_data();
    void personRow();
    void personWithoutHeader();
    void imLinkLastPersonDecides_data();
    void imLinkLastPersonDecides();
    void emptyGroup();
    void groupsDifferingInCase();
    void recordCountBeyondTable();
    void changeGroupCount_data();
    void changeGroupCount();
    void sortMMGrid();
    void sortOnRowsPerGroup();
    void expandContract();
    void isEmailInGroup_data();
    void isEmailInGroup();
    void addThisPersonToGroup();
    void addThisPersonRefusedOrUnknownGroup();
    void addThisPersonToContractedGroup();
    void addThisPersonWhileGridClearedDuringWait();
    void addThisPersonWhileModelDeletedDuringWait();
    void sortIsPutOffUntilShownOrRead();
    void rowEditsKeepIndexTrue();
    void rowsChangedBehindTheModel();
    void sameAsPlainAlgorithm_data();
    void sameAsPlainAlgorithm();
};

// One row per column with the key, header text, width and shown flag that SetUpGrid must give.
// These are the same values NaiveGrid::setUp uses, so a change to one must also go to the other.
void TestGroupGrid::columns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shown");
    const struct
    {
        const char* key;
        const char* header;
        int width;
        bool shown;
    } table[] = {
        {"0/1", "", 32, false},
        {"IsHeader", "", 32, true},
        {"Group Name", "Group Name", 120, true},
        {"Last, First", "Last, First", 120, true},
        {"Email", "Email", 80, true},
        {"Can BroadCast", "Can Broadcast", 105, true},
        {"Broadcast To All", "Broadcast To All", 105, true},
        {"Is Reg", "Is Registered", 105, true},
        {"Wendaro", "Wendaro", 70, false},
        {"Nick Name", "Nick Name", 60, false},
        {"First Name", "First Name", 60, false},
        {"Last Name", "Last Name", 60, false},
    };
    int c = 1;
    for (const auto& row : table) {
        QTest::addRow("%d %s", c, row.key)
            << c << QString(row.key) << QString(row.header) << row.width << row.shown;
        ++c;
    }
}

// Besides the column asked for, every row checks the settings shared by the whole grid: 12
// columns, row height 19, two images, and Redraw left on after setting up.
void TestGroupGrid::columns()
{
    QFETCH(int, column);
    QFETCH(QString, key);
    QFETCH(QString, header);
    QFETCH(int, width);
    QFETCH(bool, shown);
    Rig rig;
    QCOMPARE(rig.grid.Columns(), 12);
    QCOMPARE(rig.grid.ColumnKey(column), key);
    QCOMPARE(rig.grid.ColumnHeader(column), header);
    QCOMPARE(rig.grid.ColumnWidth(column), width);
    QCOMPARE(rig.grid.ColumnShown(column), shown);
    QCOMPARE(rig.grid.DefaultRowHeight(), 19);
    QCOMPARE(rig.grid.Images().size(), 2);
    QVERIFY(rig.grid.Redraw());
}

// These are the two default keys SetUpGrid must leave, the same ones NaiveGrid::defaultKeys sets.
void TestGroupGrid::setUpSortKeys()
{
    Rig rig;
    NolSGridSortKeys& keys = rig.grid.SortKeys();
    QCOMPARE(keys.Count(), 2);
    QCOMPARE(keys.KeyColumn(1), 3);
    QCOMPARE(keys.KeyType(1), 102);
    QCOMPARE(keys.KeyOrder(1), 1);
    QCOMPARE(keys.KeyColumn(2), 1);
    QCOMPARE(keys.KeyType(2), 102);
    QCOMPARE(keys.KeyOrder(2), 2);
}

// Expected header texts for group "Sales" with count "12". Only column 2 holds an image, index 1,
// the contracted one.
void TestGroupGrid::headerRow_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("image");
    const char* texts[12] = {"1", "", "Sales", "(12)", "Delete Group", "Add One", "", "Add Many",
                             "",  "", "",      ""};
    for (int c = 1; c <= 12; ++c)
        QTest::addRow("column %d", c) << c << QString(texts[c - 1]) << (c == 2 ? 1 : -1);
}

// No person has come for the group yet, so column 7 is checked against its plain look (imLink
// false).
void TestGroupGrid::headerRow()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, image);
    Rig rig;
    rig.model->GroupReceived(1, groups({{"Sales", "12"}}));
    QCOMPARE(rig.grid.Rows(), 1);
    QVERIFY(rig.grid.RowShown(1));
    QCOMPARE(rig.grid.CellText(1, column), text);
    QCOMPARE(rig.grid.CellImage(1, column), image);
    const Look look = headerLook(column, false);
    QCOMPARE(rig.grid.CellAlignment(1, column), look.alignment);
    QCOMPARE(rig.grid.CellBackColour(1, column), look.back);
    QCOMPARE(rig.grid.CellForeColour(1, column), look.fore);
    QCOMPARE(fontText(rig.grid, 1, column), expectedFontText(look.font));
    QVERIFY(!rig.model->SortPending()); // a batch of groups does not sort
}

// Texts of the person row built from person() with a nick name and Wendaro "N". Column 4 is the
// last name, a comma and the first name, column 8 is the registered flag "1", and columns 11 and
// 12 repeat the first and last name.
void TestGroupGrid::personRow_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    const char* texts[12] = {"0", "",  "Sales", "Lovelace, Ada", "ada@example.org", "Y", "N",
                             "1", "N", "nick",  "Ada",           "Lovelace"};
    for (int c = 1; c <= 12; ++c)
        QTest::addRow("column %d", c) << c << QString(texts[c - 1]);
}

// After the sort the header is above its only person, so the person is row 2.
void TestGroupGrid::personRow()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    Rig rig;
    rig.model->GroupReceived(1, groups({{"Sales", "1"}}));
    rig.model->PersonReceived(
        "Sales", 1,
        {person("ada@example.org", "Ada", "Lovelace", "Y", "Y", "N", "1", "nick", "N")});
    rig.model->EnsureSorted();
    QCOMPARE(rig.grid.Rows(), 2);
    QCOMPARE(rig.grid.CellText(1, 1), QString("1"));
    QVERIFY(!rig.grid.RowShown(2)); // people from the server start hidden
    QCOMPARE(rig.grid.CellText(2, column), text);
    QCOMPARE(rig.grid.CellImage(2, column), -1);
    const Look look = personLook(column);
    QCOMPARE(rig.grid.CellAlignment(2, column), look.alignment);
    QCOMPARE(rig.grid.CellBackColour(2, column), look.back);
    QCOMPARE(rig.grid.CellForeColour(2, column), look.fore);
    QCOMPARE(fontText(rig.grid, 2, column), expectedFontText(look.font));
}

// "Lost" has no header and sorts before "Other", so its hidden person row is row 1 and the other
// group's header is row 2. That header belongs to another group, so no IM link is set on it.
void TestGroupGrid::personWithoutHeader()
{
    Rig rig;
    rig.model->GroupReceived(1, groups({{"Other", "0"}}));
    rig.model->PersonReceived("Lost", 1, {person("x@example.org", "X", "Y", "Y")});
    rig.model->EnsureSorted();
    QCOMPARE(rig.grid.Rows(), 2);
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"Lost", "Other"}));
    QCOMPARE(rig.grid.CellText(1, 1), QString("0"));
    QVERIFY(!rig.grid.RowShown(1));
    QCOMPARE(rig.grid.CellText(2, 7), QString()); // no link written anywhere
    QVERIFY(rig.model->IsEmailInGroup("Lost", "x@example.org"));
}

// flags lists the IM flag of each person in order, and "|" ends a batch. Only an empty flag or an
// exact "N" gives "Enable IM", and the last person read sets the link.
void TestGroupGrid::imLinkLastPersonDecides_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("link");
    QTest::newRow("Y") << QStringList{"Y"} << "Disable IM";
    QTest::newRow("N") << QStringList{"N"} << "Enable IM";
    QTest::newRow("empty") << QStringList{""} << "Enable IM";
    QTest::newRow("other text") << QStringList{"yes"} << "Disable IM";
    QTest::newRow("lower-case n") << QStringList{"n"} << "Disable IM";
    QTest::newRow("Y then N") << QStringList{"Y", "N"} << "Enable IM";
    QTest::newRow("N then Y") << QStringList{"N", "Y"} << "Disable IM";
    QTest::newRow("Y, N in batches, then Y")
        << QStringList{"Y", "|", "N", "|", "Y"} << "Disable IM";
}

void TestGroupGrid::imLinkLastPersonDecides()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, link);
    Rig rig;
    rig.model->GroupReceived(1, groups({{"Sales", "3"}}));
    GroupGrid::Records batch;
    int n = 0;
    auto send = [&] {
        rig.model->PersonReceived("Sales", int(batch.size()), batch);
        batch.clear();
    };
    for (const QString& f : flags) {
        if (f == "|") {
            send();
            continue;
        }
        batch.append(person(QStringLiteral("p%1@example.org").arg(n++), "P", "Q", f));
    }
    send();
    const int header = rig.model->HeaderRowOfGroup("Sales");
    QCOMPARE(rig.grid.CellText(header, 7), link);
    const Look look = headerLook(7, true);
    QCOMPARE(rig.grid.CellAlignment(header, 7), look.alignment);
    QCOMPARE(rig.grid.CellForeColour(header, 7), look.fore);
    QCOMPARE(fontText(rig.grid, header, 7), expectedFontText(look.font));
}

// "Empty" sorts before "Full", so it is row 1, with count "(0)" and no IM link because no person
// came for it. Row 3 is Full's person, which must stay hidden when Empty is expanded.
void TestGroupGrid::emptyGroup()
{
    Rig rig;
    rig.model->GroupReceived(2, groups({{"Empty", "0"}, {"Full", "1"}}));
    rig.model->PersonReceived("Full", 1, {person("a@example.org", "A", "B")});
    const int empty = rig.model->HeaderRowOfGroup("Empty");
    QCOMPARE(empty, 1);
    QCOMPARE(rig.grid.CellText(empty, 4), QString("(0)"));
    QCOMPARE(rig.grid.CellText(empty, 7), QString());
    // Expanding it shows nothing and only flips its image.
    rig.model->ExpandContractGroup("Empty", empty);
    QCOMPARE(rig.grid.CellImage(empty, 2), 0);
    QVERIFY(!rig.grid.RowShown(3));
}

// Group names match case-sensitively everywhere. The two groups sort apart with "Sales" first, and
// each header's link follows only its own person. "SALES" matches no header, so its count change
// does nothing, while "sales" goes from 1 to 2. Column 4 of row 2 is the person "D, C".
void TestGroupGrid::groupsDifferingInCase()
{
    Rig rig;
    rig.model->GroupReceived(2, groups({{"sales", "1"}, {"Sales", "1"}}));
    rig.model->PersonReceived("sales", 1, {person("a@example.org", "A", "B", "N")});
    rig.model->PersonReceived("Sales", 1, {person("b@example.org", "C", "D", "Y")});
    rig.model->EnsureSorted();
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"Sales", "Sales", "sales", "sales"}));
    QCOMPARE(columnTexts(rig.grid, 1), QStringList({"1", "0", "1", "0"}));
    QCOMPARE(rig.grid.CellText(1, 7), QString("Disable IM"));
    QCOMPARE(rig.grid.CellText(3, 7), QString("Enable IM"));
    QVERIFY(rig.model->IsEmailInGroup("sales", "a@example.org"));
    QVERIFY(!rig.model->IsEmailInGroup("Sales", "a@example.org"));
    rig.model->ChangeGroupCount("SALES", true); // no such group
    rig.model->ChangeGroupCount("sales", true);
    QCOMPARE(columnTexts(rig.grid, 4).mid(0, 3), QStringList({"(1)", "D, C", "(2)"}));
}

// The record counts passed to the handlers differ from the list sizes, being larger or negative;
// the handlers must not read past the records, and the three calls end with two rows.
void TestGroupGrid::recordCountBeyondTable()
{
    Rig rig;
    rig.model->GroupReceived(5, groups({{"A", "1"}}));
    rig.model->PersonReceived("A", 9, {person("a@example.org", "A", "B")});
    rig.model->GroupReceived(-3, groups({{"B", "1"}}));
    rig.model->EnsureSorted();
    QCOMPARE(rig.grid.Rows(), 2);
}

// count is the header's starting count text, steps are the calls in order (true up, false down),
// and expected is the final cell. A count that is not a number starts from 0, and a number
// followed by text is read as that number.
void TestGroupGrid::changeGroupCount_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<bool>>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("up") << "3" << QList<bool>{true} << "(4)";
    QTest::newRow("down") << "3" << QList<bool>{false} << "(2)";
    QTest::newRow("zero below zero") << "0" << QList<bool>{false} << "(-1)";
    QTest::newRow("twice below zero") << "0" << QList<bool>{false, false} << "(-2)";
    QTest::newRow("back up from minus one") << "-1" << QList<bool>{true} << "(0)";
    QTest::newRow("not a number") << "many" << QList<bool>{true} << "(1)";
    QTest::newRow("empty") << "" << QList<bool>{false} << "(-1)";
    QTest::newRow("leading number") << "12 people" << QList<bool>{true} << "(13)";
}

// The count cell is rewritten in place and keeps its header format. Lower-case "g" names no
// header, so every cell of the grid stays the same.
void TestGroupGrid::changeGroupCount()
{
    QFETCH(QString, count);
    QFETCH(QList<bool>, steps);
    QFETCH(QString, expected);
    Rig rig;
    GroupGrid::Records t{{"G", count}};
    rig.model->GroupReceived(1, t);
    const QStringList before = dump(rig.grid);
    for (bool up : steps)
        rig.model->ChangeGroupCount("G", up);
    QCOMPARE(rig.grid.CellText(1, 4), expected);
    // The cell keeps its format.
    const Look look = headerLook(4, false);
    QCOMPARE(rig.grid.CellBackColour(1, 4), look.back);
    QCOMPARE(fontText(rig.grid, 1, 4), expectedFontText(look.font));
    // A group without a header row changes nothing.
    const QStringList now = dump(rig.grid);
    rig.model->ChangeGroupCount("g", true);
    QCOMPARE(dump(rig.grid), now);
    Q_UNUSED(before);
}

// Follows SortMMGrid through repeated clicks. People tie on the two default keys within their
// group, so the third key alone orders them. The order left by one call carries over to the ties
// of the next.
void TestGroupGrid::sortMMGrid()
{
    Rig rig;
    rig.model->GroupReceived(2, groups({{"B", "2"}, {"A", "2"}}));
    rig.model->PersonReceived("A", 2,
                              {person("zed@x", "Zed", "Zulu"), person("amy@x", "Amy", "Alpha")});
    rig.model->PersonReceived("B", 2,
                              {person("bob@x", "Bob", "Beta"), person("ann@x", "Ann", "Able")});
    rig.model->EnsureSorted();
    // Default order: by group, header first, people in arrival order.
    QCOMPARE(columnTexts(rig.grid, 5),
             QStringList({"Delete Group", "zed@x", "amy@x", "Delete Group", "bob@x", "ann@x"}));

    // First click on "Email": ascending, note "DESC".
    rig.model->SortMMGrid(5, true);
    // A third key is added on the clicked column, in ascending order.
    QCOMPARE(rig.grid.SortKeys().Count(), 3);
    QCOMPARE(rig.grid.SortKeys().KeyColumn(3), 5);
    QCOMPARE(rig.grid.SortKeys().KeyType(3), 102);
    QCOMPARE(rig.grid.SortKeys().KeyOrder(3), 1);
    QCOMPARE(rig.grid.ColumnNote(5), QString("DESC"));
    QCOMPARE(columnTexts(rig.grid, 5),
             QStringList({"Delete Group", "amy@x", "zed@x", "Delete Group", "ann@x", "bob@x"}));

    // Second click: descending, note empty.
    rig.model->SortMMGrid(5, true);
    QCOMPARE(rig.grid.SortKeys().KeyOrder(3), 2);
    QCOMPARE(rig.grid.ColumnNote(5), QString());
    // zed comes before amy and bob before ann: descending email within each group.
    QCOMPARE(columnTexts(rig.grid, 5),
             QStringList({"Delete Group", "zed@x", "amy@x", "Delete Group", "bob@x", "ann@x"}));

    // Each column keeps its own note: the first click on "Last, First" is ascending.
    rig.model->SortMMGrid(4, true);
    QCOMPARE(rig.grid.SortKeys().KeyOrder(3), 1);
    QCOMPARE(rig.grid.ColumnNote(4), QString("DESC"));
    QCOMPARE(rig.grid.ColumnNote(5), QString());
    // Column 4 had no note, so this first click is ascending and sets its note; column 5's cleared
    // note is not touched.
    QCOMPARE(columnTexts(rig.grid, 4),
             QStringList({"(2)", "Alpha, Amy", "Zulu, Zed", "(2)", "Able, Ann", "Beta, Bob"}));

    // Without flip the key is ascending and the note is left alone.
    rig.model->SortMMGrid(5, false);
    QCOMPARE(rig.grid.SortKeys().KeyOrder(3), 1);
    QCOMPARE(rig.grid.ColumnNote(5), QString());
    QCOMPARE(rig.grid.ColumnNote(4), QString("DESC"));

    // "Group Name" brings back the two default keys; rows equal on them keep
    // the order they had.
    rig.model->SortMMGrid(3, true);
    QCOMPARE(rig.grid.SortKeys().Count(), 2);
    QCOMPARE(rig.grid.ColumnNote(3), QString());
    // The order is the ascending email order left by the call without flip, kept for rows that tie
    // on the two default keys.
    QCOMPARE(columnTexts(rig.grid, 5),
             QStringList({"Delete Group", "amy@x", "zed@x", "Delete Group", "ann@x", "bob@x"}));

    // A column the grid does not have changes no key.
    rig.model->SortMMGrid(13, true);
    // 13 is past the last column, so the key count stays 2 and the column reads no note.
    QCOMPARE(rig.grid.SortKeys().Count(), 2);
    QCOMPARE(rig.grid.ColumnNote(13), QString());
}

void TestGroupGrid::sortOnRowsPerGroup()
{
    // Sorting on a person column never moves a person out of its group and
    // never moves a header below its people.
    Rig rig;
    rig.model->GroupReceived(2, groups({{"A", "2"}, {"B", "1"}}));
    rig.model->PersonReceived("A", 2,
                              {person("a1", "", "", "Y", "N"), person("a2", "", "", "Y", "Y")});
    rig.model->PersonReceived("B", 1, {person("b1", "", "", "Y", "Y")});
    rig.model->SortMMGrid(6, true); // header column 6 reads "Add One"
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"A", "A", "A", "B", "B"}));
    QCOMPARE(columnTexts(rig.grid, 1), QStringList({"1", "0", "0", "1", "0"}));
    // Within A the person with "N" comes before the one with "Y", and the header keeps the top of
    // the group.
    QCOMPARE(columnTexts(rig.grid, 6), QStringList({"Add One", "N", "Y", "Add One", "Y"}));
    // Addresses that sort before the header's "Delete Group" stay under it.
    rig.model->SortMMGrid(5, true);
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"A", "A", "A", "B", "B"}));
    QCOMPARE(columnTexts(rig.grid, 5),
             QStringList({"Delete Group", "a1", "a2", "Delete Group", "b1"}));
}

void TestGroupGrid::expandContract()
{
    // At the start, headers are shown with image 1 and people are hidden. Expanding A shows only
    // A's two people, and its header gets image 0 and the alignment code while keeping its empty
    // text and silver back. A second call on the same header contracts A again.
    Rig rig;
    rig.model->GroupReceived(2, groups({{"A", "2"}, {"B", "1"}}));
    rig.model->PersonReceived("A", 2, {person("a1", "", ""), person("a2", "", "")});
    rig.model->PersonReceived("B", 1, {person("b1", "", "")});
    rig.model->EnsureSorted();
    auto shown = [&] {
        QList<bool> out;
        for (int r = 1; r <= rig.grid.Rows(); ++r)
            out << rig.grid.RowShown(r);
        return out;
    };
    QCOMPARE(shown(), (QList<bool>{true, false, false, true, false}));
    QCOMPARE(rig.grid.CellImage(1, 2), 1);

    rig.model->ExpandContractGroup("A", 1);
    QCOMPARE(shown(), (QList<bool>{true, true, true, true, false}));
    QCOMPARE(rig.grid.CellImage(1, 2), 0);
    QCOMPARE(rig.grid.CellAlignment(1, 2), 0x40020);
    QCOMPARE(rig.grid.CellText(1, 2), QString());
    QCOMPARE(rig.grid.CellBackColour(1, 2), kSilver);
    QCOMPARE(rig.grid.CellImage(4, 2), 1); // the other group is untouched

    rig.model->ExpandContractGroup("A", 1);
    QCOMPARE(shown(), (QList<bool>{true, false, false, true, false}));
    QCOMPARE(rig.grid.CellImage(1, 2), 1);
}

void TestGroupGrid::isEmailInGroup_data()
{
    // Both the group and the address must match exactly, and only person rows count; group B has
    // only its header.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("expected");
    QTest::newRow("in the group") << "A"
                                  << "p@x" << true;
    QTest::newRow("only in another group") << "B"
                                           << "p@x" << false;
    QTest::newRow("case of the address differs") << "A"
                                                 << "P@x" << false;
    QTest::newRow("case of the group differs") << "a"
                                               << "p@x" << false;
    // A header row is no person: its "Delete Group" link is not an address.
    QTest::newRow("a header's link is no address") << "B"
                                                   << "Delete Group" << false;
    QTest::newRow("no such group") << "C"
                                   << "p@x" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void TestGroupGrid::isEmailInGroup()
{
    QFETCH(QString, group);
    QFETCH(QString, email);
    QFETCH(bool, expected);
    // Group A holds one person, p@x, and group B holds only its header.
    Rig rig;
    rig.model->GroupReceived(2, groups({{"A", "1"}, {"B", "0"}}));
    rig.model->PersonReceived("A", 1, {person("p@x", "P", "Q")});
    QCOMPARE(rig.model->IsEmailInGroup(group, email), expected);
}

void TestGroupGrid::addThisPersonToGroup()
{
    // The callback plays the server. It records the arguments of each call as one comma-joined
    // line and agrees. The recorded line shows the order in which the model passes them: address,
    // first name, last name, the two rights, Wendaro set true, the group, and a last flag set
    // false.
    Rig rig;
    QStringList calls;
    rig.model->setAddPerson([&](const QString& email, const QString& first, const QString& last,
                                bool can1, bool can2, bool wendaro, const QString& group,
                                bool lastFlag) {
        calls << QStringList{email,
                             first,
                             last,
                             can1 ? "T" : "F",
                             can2 ? "T" : "F",
                             wendaro ? "T" : "F",
                             group,
                             lastFlag ? "T" : "F"}
                     .join(',');
        return true;
    });
    rig.model->GroupReceived(2, groups({{"A", "1"}, {"B", "0"}}));
    rig.model->PersonReceived("A", 1, {person("zz@x", "Zoe", "Zed")});
    // A is expanded, so its people are shown before the new person arrives.
    rig.model->ExpandContractGroup("A", 1);

    QVERIFY(rig.model->AddThisPersonToGroup("A", "Ada", "Lovelace", "ada@x", true, false));
    QCOMPARE(calls, QStringList({"ada@x,Ada,Lovelace,T,F,T,A,F"}));
    // Four rows: A's header, the new person, Zoe's row and B's header. A's count went from 1 to 2.
    QCOMPARE(rig.grid.Rows(), 4);
    QCOMPARE(rig.grid.CellText(1, 4), QString("(2)"));
    const int r = 2; // inserted after the header; the sort keeps it there
    const QStringList expected{"0", "",  "A", "Lovelace, Ada", "ada@x",   "Y", "N",
                               "0", "Y", "",  "Ada",           "Lovelace"};
    for (int c = 1; c <= 12; ++c) {
        QCOMPARE(rig.grid.CellText(r, c), expected[c - 1]);
        const Look look = personLook(c);
        QCOMPARE(rig.grid.CellAlignment(r, c), look.alignment);
        QCOMPARE(rig.grid.CellForeColour(r, c), look.fore);
        QCOMPARE(fontText(rig.grid, r, c), expectedFontText(look.font));
    }
    QVERIFY(rig.grid.RowShown(r));
    QVERIFY(rig.model->IsEmailInGroup("A", "ada@x"));
    // Adding a person sorts at once and leaves no sort pending.
    QVERIFY(!rig.model->SortPending());

    // Into the empty group B: after its header, count from 0 to 1.
    QVERIFY(rig.model->AddThisPersonToGroup("B", "Bo", "B", "bo@x", false, true));
    // B's header is row 4 now, and its new person is row 5 with rights "N" (can1 false) and "Y"
    // (can2 true).
    QCOMPARE(rig.grid.CellText(4, 4), QString("(1)"));
    QCOMPARE(rig.grid.CellText(5, 5), QString("bo@x"));
    QCOMPARE(rig.grid.CellText(5, 6), QString("N"));
    QCOMPARE(rig.grid.CellText(5, 7), QString("Y"));
}

void TestGroupGrid::addThisPersonRefusedOrUnknownGroup()
{
    // answer is what the server callback returns, and calls counts how often it was asked. Unknown
    // groups, including one that differs only in case, fail before the callback is asked. A
    // refusal fails after it and leaves every row as it was.
    Rig rig;
    int calls = 0;
    bool answer = false;
    rig.model->setAddPerson([&](auto&&...) {
        ++calls;
        return answer;
    });
    rig.model->GroupReceived(1, groups({{"A", "1"}}));
    const QStringList before = rig.rows();
    QVERIFY(!rig.model->AddThisPersonToGroup("Nope", "X", "Y", "x@y", true, true));
    QCOMPARE(calls, 0); // nothing sent for a group without a row
    QVERIFY(!rig.model->AddThisPersonToGroup("a", "X", "Y", "x@y", true, true));
    QCOMPARE(calls, 0);
    QVERIFY(!rig.model->AddThisPersonToGroup("A", "X", "Y", "x@y", true, true));
    QCOMPARE(calls, 1);
    QCOMPARE(rig.rows(), before); // refused: no row, no count change

    // A group that only has person rows (its header never came) still takes a person.
    answer = true;
    // Orphans has a person but no header. The add still goes through, anchored on that person row,
    // and the new row lands after it.
    rig.model->PersonReceived("Orphans", 1, {person("o@x", "O", "P")});
    QVERIFY(rig.model->AddThisPersonToGroup("Orphans", "N", "M", "n@x", true, true));
    rig.model->EnsureSorted();
    QCOMPARE(columnTexts(rig.grid, 5), QStringList({"Delete Group", "o@x", "n@x"}));
}

void TestGroupGrid::addThisPersonToContractedGroup()
{
    // A person added by hand is shown at once, even under a contracted header, while the person
    // from the server stays hidden. One round of expand and contract hides both.
    Rig rig;
    rig.model->setAddPerson([](auto&&...) { return true; });
    rig.model->GroupReceived(1, groups({{"A", "1"}}));
    rig.model->PersonReceived("A", 1, {person("a@x", "A", "A")});
    QVERIFY(rig.model->AddThisPersonToGroup("A", "N", "N", "n@x", true, true));
    // Shown beneath the contracted header...
    QCOMPARE(rig.grid.CellImage(1, 2), 1);
    QCOMPARE(rig.grid.CellText(2, 5), QString("n@x"));
    QVERIFY(rig.grid.RowShown(2));
    QVERIFY(!rig.grid.RowShown(3));
    // ...until the group is expanded and contracted again.
    rig.model->ExpandContractGroup("A", 1);
    rig.model->ExpandContractGroup("A", 1);
    QVERIFY(!rig.grid.RowShown(2));
    QVERIFY(!rig.grid.RowShown(3));
}

void TestGroupGrid::addThisPersonWhileGridClearedDuringWait()
{
    // The server link waits with events flowing: a reload may empty the grid meanwhile.
    Rig rig;
    rig.model->GroupReceived(1, groups({{"A", "0"}}));
    rig.model->setAddPerson([&](auto&&...) {
        rig.model->ClearGrid();
        rig.model->GroupReceived(1, groups({{"Other", "0"}}));
        return true;
    });
    // The callback clears the grid and loads another group before agreeing. The call still returns
    // true, but group A is gone, so no row is added and Other's count stays "(0)".
    QVERIFY(rig.model->AddThisPersonToGroup("A", "N", "N", "n@x", true, true));
    QCOMPARE(rig.grid.Rows(), 1);
    QCOMPARE(rig.grid.CellText(1, 3), QString("Other"));
    QCOMPARE(rig.grid.CellText(1, 4), QString("(0)"));
}

void TestGroupGrid::addThisPersonWhileModelDeletedDuringWait()
{
    // The grid is owned here and outlives the model, which lives on the heap and is deleted inside
    // its own callback.
    auto grid = std::make_unique<NolSGrid>();
    auto* model = new GroupGrid(grid.get());
    model->SetUpGrid(twoImages());
    model->GroupReceived(1, groups({{"A", "0"}}));
    model->setAddPerson([&](auto&&...) {
        delete model;
        return true;
    });
    // The call still returns true, and the grid keeps its single header row. model is not used
    // again after this call.
    QVERIFY(model->AddThisPersonToGroup("A", "N", "N", "n@x", true, true));
    QCOMPARE(grid->Rows(), 1);
    grid->Refresh(); // the grid's hook no longer points at the model
}

void TestGroupGrid::sortIsPutOffUntilShownOrRead()
{
    // The grid is shown on screen so that painting and queued updates take place. Groups alone are
    // shown in arrival order, while batches of people leave a sort pending instead of sorting.
    Rig rig;
    rig.grid.resize(600, 400);
    rig.grid.show();
    rig.model->GroupReceived(3, groups({{"C", "1"}, {"A", "1"}, {"B", "1"}}));
    rig.grid.Refresh();
    // Groups alone are not sorted: they show in the order they came.
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"C", "A", "B"}));
    for (const char* g : {"C", "A", "B"})
        rig.model->PersonReceived(g, 1, {person(QString(g) + "@x", g, g)});
    QVERIFY(rig.model->SortPending());
    // Lookups that give no position do not sort.
    QVERIFY(rig.model->IsEmailInGroup("A", "A@x"));
    QVERIFY(rig.model->SortPending());
    // The grid's next view update (painting, a position under the mouse) sorts first.
    int row = 0;
    int column = 0;
    // Asking for the cell under a point counts as a view update, so the pending sort is done
    // first.
    rig.grid.CellFromPoint(5, 5, row, column);
    QVERIFY(!rig.model->SortPending());
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"A", "A", "B", "B", "C", "C"}));
    QCOMPARE(row, 0); // the header strip
    int left = 0, top = 0, width = 0, height = 0;
    // After the sort the rows are A, A, B, B, C, C, so row 3 is B's header. A point 2 pixels
    // inside its bounds maps back to row 3, which shows that positions are read from the sorted
    // grid.
    QVERIFY(rig.grid.CellBounds(3, 3, left, top, width, height));
    rig.grid.CellFromPoint(left + 2, top + 2, row, column);
    QCOMPARE(row, 3);
    QCOMPARE(rig.grid.CellText(row, 3), QString("B"));

    // The same through the queued update that follows row changes.
    rig.model->GroupReceived(1, groups({{"0", "0"}}));
    // Group "0" sorts before "A", so the final order starts with it.
    rig.model->PersonReceived("A", 1, {person("A2@x", "A", "A")});
    QVERIFY(rig.model->SortPending());
    // Nothing here reads the grid, so the pending sort can only be done by the queued update once
    // the event loop runs, within 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.model->SortPending(), 10000);
    QCOMPARE(columnTexts(rig.grid, 3), QStringList({"0", "A", "A", "A", "B", "B", "C", "C"}));
}

void TestGroupGrid::rowEditsKeepIndexTrue()
{
    // Edits made through the model's row methods must keep its lookups in step with the grid.
    Rig rig;
    rig.model->GroupReceived(2, groups({{"A", "2"}, {"B", "0"}}));
    rig.model->PersonReceived("A", 2, {person("p@x", "P", "P"), person("q@x", "Q", "Q")});
    rig.model->EnsureSorted();
    // Move p@x from A to B by writing its group, as a drop does.
    QVERIFY(rig.model->SetGridCell(2, 3, "B"));
    QVERIFY(!rig.model->IsEmailInGroup("A", "p@x"));
    QVERIFY(rig.model->IsEmailInGroup("B", "p@x"));
    rig.model->SortRows();
    // After the sort the rows are A's header, q@x, B's header and p@x, so B starts at row 3.
    QCOMPARE(columnTexts(rig.grid, 5), QStringList({"Delete Group", "q@x", "Delete Group", "p@x"}));
    QCOMPARE(rig.model->FirstRowOfGroup("B"), 3);
    // Remove q@x.
    QVERIFY(rig.model->RemoveGridRow(2));
    QVERIFY(!rig.model->IsEmailInGroup("A", "q@x"));
    // Remove group B's header: its person is now the group's first row.
    QVERIFY(rig.model->RemoveGridRow(2));
    // With no header, HeaderRowOfGroup gives 0, while FirstRowOfGroup still finds B's person,
    // which is row 2 after the two removals.
    QCOMPARE(rig.model->HeaderRowOfGroup("B"), 0);
    QCOMPARE(rig.model->FirstRowOfGroup("B"), 2);
    // Row 7 is past the end and column 13 is past the last column, so both calls fail.
    QVERIFY(!rig.model->RemoveGridRow(7));
    QVERIFY(!rig.model->SetGridCell(1, 13, "x"));
    // Insert a person row before row 1 of a group: the first row is found by position.
    QCOMPARE(rig.model->InsertPersonRow(
                 1, {"", "", "A", "Z, Z", "z@x", "Y", "Y", "1", "Y", "", "Z", "Z"}),
             1);
    // The new row goes before A's header, so A's first row is 1 and its header moves to row 2.
    QCOMPARE(rig.model->FirstRowOfGroup("A"), 1);
    QCOMPARE(rig.model->HeaderRowOfGroup("A"), 2);
    QVERIFY(rig.model->IsEmailInGroup("A", "z@x"));
    // ClearGrid empties the model's lookups as well as the grid.
    rig.model->ClearGrid();
    QVERIFY(!rig.model->IsEmailInGroup("A", "z@x"));
    QCOMPARE(rig.model->HeaderRowOfGroup("A"), 0);
}

void TestGroupGrid::rowsChangedBehindTheModel()
{
    Rig rig;
    rig.model->GroupReceived(2, groups({{"A", "1"}, {"B", "1"}}));
    rig.model->PersonReceived("A", 1, {person("p@x", "P", "P")});
    rig.model->EnsureSorted();
    // Rows removed and added on the grid itself are noticed; the people stay
    // what the model holds (the grid only shows them).
    rig.grid.RemoveRow(2);
    QVERIFY(rig.model->IsEmailInGroup("A", "p@x"));
    // The model still holds p@x in A, but the person has no row now, so PersonRowOf gives 0. B's
    // header has moved up to row 2.
    QCOMPARE(rig.model->PersonRowOf("A", "p@x"), 0);
    QCOMPARE(rig.model->HeaderRowOfGroup("B"), 2);
    // A row written straight onto the grid with marker "1" and group "B" is taken as B's header
    // and found at row 1, ahead of the older header.
    const int r = rig.grid.AddRow(1);
    rig.grid.CellText(r, 1, "1");
    rig.grid.CellText(r, 3, "B");
    QCOMPARE(rig.model->HeaderRowOfGroup("B"), 1);
}

void TestGroupGrid::sameAsPlainAlgorithm_data()
{
    // Eight seeds of 160 random steps each. A seeded QRandomGenerator replays the same steps on
    // every run.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
        QTest::addRow("seed %u", seed) << seed << 160;
}

void TestGroupGrid::sameAsPlainAlgorithm()
{
    // Drives a GroupGrid and a NaiveGrid with the same random calls. Every lookup must give the
    // same result on both, and the dumps must match at random checkpoints and at the end. Even
    // seeds show the model's grid, so painting can trigger the put-off sort between steps.
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QRandomGenerator rnd(seed);
    NolSGrid plainGrid;
    NaiveGrid plain(plainGrid);
    plain.setUp();
    Rig rig;
    if (seed % 2 == 0) {
        rig.grid.resize(500, 300);
        rig.grid.show();
    }

    // Few names and addresses, so that duplicates, case twins and groups
    // without headers all happen.
    const QStringList names{"Sales", "sales", "SALES", "Ops", "Dev", "dev", "HR", "Zeta", ""};
    const QStringList emails{"a@x", "b@x", "A@x", "c@x", "d@x", "e@x"};
    // The group's IM flag is read as the server may send it; rights and the
    // registered and Wendaro flags are values ("Y"/"N", "1"/"0").
    const QStringList flags{"Y", "N", "", "y", "x"};
    const QStringList yesNo{"Y", "N"};
    const QStringList oneZero{"1", "0"};
    // pick returns a uniform entry. Every list passed to it is non-empty, so the bound is never 0.
    auto pick = [&](const QStringList& l) { return l[int(rnd.bounded(quint32(l.size())))]; };
    bool serverSays = true;
    // The server callback agrees or refuses according to serverSays at the moment it is called.
    rig.model->setAddPerson([&](auto&&...) { return serverSays; });

    for (int step = 0; step < steps; ++step) {
        // op runs from 0 to 99 and chooses the call: under 15 a group batch, 15 to 54 a person
        // batch, 55 to 62 a sort, 63 to 70 a count change, 71 to 78 an add, 79 to 86 expand or
        // contract, 87 to 94 an address lookup, 95 to 97 a refresh, and 98 or 99 a full
        // comparison.
        const int op = int(rnd.bounded(100u));
        if (op < 15) {
            GroupGrid::Records t;
            // Zero to three groups with counts 0 to 4, whose names may repeat or be empty.
            const int n = int(rnd.bounded(4u));
            for (int i = 0; i < n; ++i)
                t.append({pick(names), QString::number(rnd.bounded(5u))});
            plain.groupReceived(t);
            rig.model->GroupReceived(int(t.size()), t);
        } else if (op < 55) {
            GroupGrid::Records t;
            // Zero to four people for one group, which may have no header. The nick name field is
            // also drawn from the address list.
            const int n = int(rnd.bounded(5u));
            const QString g = pick(names);
            for (int i = 0; i < n; ++i)
                t.append(person(pick(emails), pick(names), pick(names), pick(flags), pick(yesNo),
                                pick(yesNo), pick(oneZero), pick(emails), pick(yesNo)));
            plain.personReceived(g, t);
            rig.model->PersonReceived(g, int(t.size()), t);
        } else if (op < 63) {
            // Columns 0 to 13, so the default-key columns 1 to 3 and the out-of-range 0 and 13 all
            // come up. flip is true three times in four.
            const int col = int(rnd.bounded(14u));
            const bool flip = rnd.bounded(4u) != 0;
            plain.sortMMGrid(col, flip);
            rig.model->SortMMGrid(col, flip);
        } else if (op < 71) {
            const QString g = pick(names);
            const bool up = rnd.bounded(2u) == 0;
            plain.changeGroupCount(g, up);
            rig.model->ChangeGroupCount(g, up);
        } else if (op < 79) {
            const QString g = pick(names);
            // The server agrees three times in four. The rights passed are serverSays and its
            // opposite, and the last name is the group name.
            serverSays = rnd.bounded(4u) != 0;
            const QString e = pick(emails);
            QCOMPARE(rig.model->AddThisPersonToGroup(g, "F", g, e, serverSays, !serverSays),
                     plain.addThisPersonToGroup(g, "F", g, e, serverSays, !serverSays, serverSays));
        } else if (op < 87) {
            const QString g = pick(names);
            // The header row is looked up on the plain grid, and the same row number is given to
            // both sides.
            int header = 0;
            for (int r = 1; r <= plainGrid.Rows() && header == 0; ++r)
                if (plainGrid.CellText(r, 1) == "1" && plainGrid.CellText(r, 3) == g)
                    header = r;
            if (header > 0) {
                plain.expandContract(g, header);
                rig.model->ExpandContractGroup(g, header);
            }
        } else if (op < 95) {
            const QString g = pick(names);
            // One lookup in five asks for the header's link text, which must never count as an
            // address.
            const QString e = rnd.bounded(5u) == 0 ? QStringLiteral("Delete Group") : pick(emails);
            QCOMPARE(rig.model->IsEmailInGroup(g, e), plain.isEmailInGroup(g, e));
        } else if (op < 98) {
            rig.grid.Refresh(); // as painting does
        } else {
            // A checkpoint: every cell and shown flag of the two grids must match.
            QCOMPARE(rig.rows(), dump(plainGrid));
        }
    }
    // After the last step both grids must match cell for cell.
    QCOMPARE(rig.rows(), dump(plainGrid));
}

// Runs every slot of TestGroupGrid under the application object that QTEST_MAIN creates.
QTEST_MAIN(TestGroupGrid)
#include "tst_groupgrid.moc"
