/*
 * Checks ElementTable's fixed list of elements: 1 to 112 followed by Fl and Lv, with no entry for
 * 113. It checks lookup by number and by symbol, the category and group values, and the shared
 * unknown() element returned when no entry fits. Lookups are compared by address, so every call
 * must hand back the same stored objects.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>

#include "LineDatabaseFolder.h"

#include "database/Elements.h"

namespace {

TEST(ElementTable, HoldsOneToHundredTwelveAndFleroviumAndLivermorium) {
    const QVector<const Element*>& all = ElementTable::all();
    // 112 entries plus Fl and Lv make 114.
    ASSERT_EQ(all.size(), 114);
    EXPECT_EQ(all.front()->atomicNumber, 1);
    // Entries run without gaps from 1, so index 111 holds element 112.
    EXPECT_EQ(all.at(111)->atomicNumber, 112);
    EXPECT_EQ(all.at(112)->symbol, "Fl");
    EXPECT_EQ(all.at(113)->symbol, "Lv");
    QSet<QString> symbols;
    for (const Element* element : all) {
        // Looking up each entry's own number must return that very entry.
        EXPECT_EQ(&ElementTable::byNumber(element->atomicNumber), element);
        EXPECT_TRUE(ElementTable::categories().contains(element->category))
            << element->symbol.toStdString();
        EXPECT_GE(element->period, 1);
        EXPECT_LE(element->period, 7);
        EXPECT_GT(element->atomicMass, 0.0);
        symbols.insert(element->symbol);
    }
    // 114 distinct symbols means no symbol appears twice.
    EXPECT_EQ(symbols.size(), 114);
}

TEST(ElementTable, EntriesAsListed) {
    struct Case {
        int number;
        const char* symbol;
        const char* name;
        int group;
        int period;
        const char* category;
        double mass;
    };
    // Lanthanides and actinides carry group 0, except Lu and Lr, which carry group 3.
    const Case cases[] = {
        {1, "H", "Hydrogen", 1, 1, "Diatomic nonmetal", 1.008},
        {2, "He", "Helium", 18, 1, "Noble gas", 4.002602},
        {6, "C", "Carbon", 14, 2, "Polyatomic nonmetal", 12.011},
        {13, "Al", "Aluminium", 13, 3, "Post-transition metal", 26.9815385},
        {16, "S", "Sulfur", 16, 3, "Polyatomic nonmetal", 32.06},
        {26, "Fe", "Iron", 8, 4, "Transition metal", 55.845},
        {30, "Zn", "Zinc", 12, 4, "Transition metal", 65.38},
        {55, "Cs", "Caesium", 1, 6, "Alkali metal", 132.90545196},
        {57, "La", "Lanthanum", 0, 6, "Lanthanide", 138.90547},
        {70, "Yb", "Ytterbium", 0, 6, "Lanthanide", 173.045},
        {71, "Lu", "Lutetium", 3, 6, "Lanthanide", 174.9668},
        {85, "At", "Astatine", 17, 6, "Metalloid", 210.0},
        {89, "Ac", "Actinium", 0, 7, "Actinide", 227.0},
        {102, "No", "Nobelium", 0, 7, "Actinide", 259.0},
        {103, "Lr", "Lawrencium", 3, 7, "Actinide", 266.0},
        {104, "Rf", "Rutherfordium", 4, 7, "Transition metal", 267.0},
        {109, "Mt", "Meitnerium", 9, 7, "Unknown", 278.0},
        {112, "Cn", "Copernicium", 12, 7, "Transition metal", 285.0},
        {114, "Fl", "Flerovium", 14, 7, "Post-transition metal", 289.0},
        {116, "Lv", "Livermorium", 16, 7, "Unknown", 293.0},
    };
    for (const Case& c : cases) {
        const Element& element = ElementTable::byNumber(c.number);
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(element.atomicNumber, c.number);
        EXPECT_EQ(element.symbol, c.symbol);
        EXPECT_EQ(element.name, c.name);
        EXPECT_EQ(element.group, c.group);
        EXPECT_EQ(element.period, c.period);
        EXPECT_EQ(element.category, c.category);
        EXPECT_DOUBLE_EQ(element.atomicMass, c.mass);
    }
}

TEST(ElementTable, CategoriesFollowTheListedAssignments) {
    const struct {
        const char* category;
        QStringList symbols;
    } groups[] = {
        {"Diatomic nonmetal", {"H", "N", "O", "F", "Cl", "Br", "I"}},
        {"Polyatomic nonmetal", {"C", "P", "S", "Se"}},
        {"Metalloid", {"B", "Si", "Ge", "As", "Sb", "Te", "At"}},
        {"Post-transition metal", {"Al", "Ga", "In", "Sn", "Tl", "Pb", "Bi", "Po", "Fl"}},
        {"Noble gas", {"He", "Ne", "Ar", "Kr", "Xe", "Rn"}},
        {"Alkali metal", {"Li", "Na", "K", "Rb", "Cs", "Fr"}},
        {"Alkaline earth metal", {"Be", "Mg", "Ca", "Sr", "Ba", "Ra"}},
        {"Unknown", {"Mt", "Ds", "Rg", "Lv"}},
    };
    // Counts the symbols assigned by name in the table above: 7 + 4 + 7 + 9 + 6 + 6 + 6 + 4 = 49.
    int listed = 0;
    for (const auto& group : groups) {
        for (const QString& symbol : group.symbols) {
            const auto entry =
                std::find_if(ElementTable::all().begin(), ElementTable::all().end(),
                             [&](const Element* element) { return element->symbol == symbol; });
            ASSERT_NE(entry, ElementTable::all().end()) << symbol.toStdString();
            EXPECT_EQ((*entry)->category, group.category) << symbol.toStdString();
        }
        listed += group.symbols.size();
    }
    int lanthanides = 0, actinides = 0, transition = 0;
    for (const Element* element : ElementTable::all()) {
        lanthanides += element->category == "Lanthanide";
        actinides += element->category == "Actinide";
        transition += element->category == "Transition metal";
        // Elements 57 to 70 and 89 to 102 must have group 0, and no other element may.
        const bool fBlock = (element->atomicNumber >= 57 && element->atomicNumber <= 70) ||
                            (element->atomicNumber >= 89 && element->atomicNumber <= 102);
        EXPECT_EQ(element->group == 0, fBlock) << element->symbol.toStdString();
    }
    // 15 lanthanides, 57 to 71, since Lu is a lanthanide with group 3.
    EXPECT_EQ(lanthanides, 15);
    EXPECT_EQ(actinides, 15);
    // 49 listed plus 15 plus 15 leaves 35 transition metals. Together they account for all 114
    // entries, so no entry has any other category.
    EXPECT_EQ(listed + lanthanides + actinides + transition, 114);
}

TEST(ElementTable, NumbersWithoutEntryYieldTheUnknownElement) {
    // Numbers below 1, the gap at 113, numbers above 114 other than 116, and values far out of
    // range.
    for (int number : {0, 113, 115, 117, 118, 255, -1}) {
        const Element& element = ElementTable::byNumber(number);
        EXPECT_EQ(&element, &ElementTable::unknown()) << number;
        EXPECT_EQ(element.atomicNumber, 0);
        EXPECT_EQ(element.symbol, "_");
        EXPECT_EQ(element.name, "Unknown");
        EXPECT_EQ(element.group, 0);
        EXPECT_EQ(element.period, 0);
        EXPECT_EQ(element.category, "Unknown");
        EXPECT_EQ(element.atomicMass, 0.0);
    }
}

TEST(ElementTable, SymbolLookupIgnoresCaseAndStopsAtTheFirstGap) {
    EXPECT_EQ(ElementTable::bySymbol("fe").name, "Iron");
    EXPECT_EQ(ElementTable::bySymbol("CU").name, "Copper");
    // Cn at 112 is the last entry that lookup by symbol still reaches.
    EXPECT_EQ(ElementTable::bySymbol("Cn").atomicNumber, 112);
    // The walk ends at 113, so the two heaviest entries are not found by symbol.
    EXPECT_EQ(&ElementTable::bySymbol("Fl"), &ElementTable::unknown());
    EXPECT_EQ(&ElementTable::bySymbol("lv"), &ElementTable::unknown());
    // A symbol that matches no entry returns the unknown element rather than throwing.
    EXPECT_EQ(&ElementTable::bySymbol("Xx"), &ElementTable::unknown());
    EXPECT_EQ(&ElementTable::bySymbol(""), &ElementTable::unknown());
}

}  // namespace
