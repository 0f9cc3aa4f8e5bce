#include "database/Elements.h"

#include <QStringList>
#include <array>

namespace {

constexpr const char* actinide = "Actinide";
constexpr const char* alkali = "Alkali metal";
constexpr const char* alkalineEarth = "Alkaline earth metal";
constexpr const char* diatomic = "Diatomic nonmetal";
constexpr const char* lanthanide = "Lanthanide";
constexpr const char* metalloid = "Metalloid";
constexpr const char* nobleGas = "Noble gas";
constexpr const char* polyatomic = "Polyatomic nonmetal";
constexpr const char* postTransition = "Post-transition metal";
constexpr const char* transition = "Transition metal";
constexpr const char* unknownCategory = "Unknown";

struct Row {
    int number;
    const char* symbol;
    const char* name;
    int group;
    int period;
    const char* category;
    double mass;
};

// Standard atomic weights (IUPAC, conventional values for elements with an interval);
// for elements without stable isotopes the mass number of the longest-lived isotope.
constexpr Row rows[] = {
    {1, "H", "Hydrogen", 1, 1, diatomic, 1.008},
    {2, "He", "Helium", 18, 1, nobleGas, 4.002602},
    {3, "Li", "Lithium", 1, 2, alkali, 6.94},
    {4, "Be", "Beryllium", 2, 2, alkalineEarth, 9.0121831},
    {5, "B", "Boron", 13, 2, metalloid, 10.81},
    {6, "C", "Carbon", 14, 2, polyatomic, 12.011},
    {7, "N", "Nitrogen", 15, 2, diatomic, 14.007},
    {8, "O", "Oxygen", 16, 2, diatomic, 15.999},
    {9, "F", "Fluorine", 17, 2, diatomic, 18.998403163},
    {10, "Ne", "Neon", 18, 2, nobleGas, 20.1797},
    {11, "Na", "Sodium", 1, 3, alkali, 22.98976928},
    {12, "Mg", "Magnesium", 2, 3, alkalineEarth, 24.305},
    {13, "Al", "Aluminium", 13, 3, postTransition, 26.9815385},
    {14, "Si", "Silicon", 14, 3, metalloid, 28.085},
    {15, "P", "Phosphorus", 15, 3, polyatomic, 30.973761998},
    {16, "S", "Sulfur", 16, 3, polyatomic, 32.06},
    {17, "Cl", "Chlorine", 17, 3, diatomic, 35.45},
    {18, "Ar", "Argon", 18, 3, nobleGas, 39.948},
    {19, "K", "Potassium", 1, 4, alkali, 39.0983},
    {20, "Ca", "Calcium", 2, 4, alkalineEarth, 40.078},
    {21, "Sc", "Scandium", 3, 4, transition, 44.955908},
    {22, "Ti", "Titanium", 4, 4, transition, 47.867},
    {23, "V", "Vanadium", 5, 4, transition, 50.9415},
    {24, "Cr", "Chromium", 6, 4, transition, 51.9961},
    {25, "Mn", "Manganese", 7, 4, transition, 54.938044},
    {26, "Fe", "Iron", 8, 4, transition, 55.845},
    {27, "Co", "Cobalt", 9, 4, transition, 58.933194},
    {28, "Ni", "Nickel", 10, 4, transition, 58.6934},
    {29, "Cu", "Copper", 11, 4, transition, 63.546},
    {30, "Zn", "Zinc", 12, 4, transition, 65.38},
    {31, "Ga", "Gallium", 13, 4, postTransition, 69.723},
    {32, "Ge", "Germanium", 14, 4, metalloid, 72.630},
    {33, "As", "Arsenic", 15, 4, metalloid, 74.921595},
    {34, "Se", "Selenium", 16, 4, polyatomic, 78.971},
    {35, "Br", "Bromine", 17, 4, diatomic, 79.904},
    {36, "Kr", "Krypton", 18, 4, nobleGas, 83.798},
    {37, "Rb", "Rubidium", 1, 5, alkali, 85.4678},
    {38, "Sr", "Strontium", 2, 5, alkalineEarth, 87.62},
    {39, "Y", "Yttrium", 3, 5, transition, 88.90584},
    {40, "Zr", "Zirconium", 4, 5, transition, 91.224},
    {41, "Nb", "Niobium", 5, 5, transition, 92.90637},
    {42, "Mo", "Molybdenum", 6, 5, transition, 95.95},
    {43, "Tc", "Technetium", 7, 5, transition, 98.0},
    {44, "Ru", "Ruthenium", 8, 5, transition, 101.07},
    {45, "Rh", "Rhodium", 9, 5, transition, 102.90550},
    {46, "Pd", "Palladium", 10, 5, transition, 106.42},
    {47, "Ag", "Silver", 11, 5, transition, 107.8682},
    {48, "Cd", "Cadmium", 12, 5, transition, 112.414},
    {49, "In", "Indium", 13, 5, postTransition, 114.818},
    {50, "Sn", "Tin", 14, 5, postTransition, 118.710},
    {51, "Sb", "Antimony", 15, 5, metalloid, 121.760},
    {52, "Te", "Tellurium", 16, 5, metalloid, 127.60},
    {53, "I", "Iodine", 17, 5, diatomic, 126.90447},
    {54, "Xe", "Xenon", 18, 5, nobleGas, 131.293},
    {55, "Cs", "Caesium", 1, 6, alkali, 132.90545196},
    {56, "Ba", "Barium", 2, 6, alkalineEarth, 137.327},
    {57, "La", "Lanthanum", 0, 6, lanthanide, 138.90547},
    {58, "Ce", "Cerium", 0, 6, lanthanide, 140.116},
    {59, "Pr", "Praseodymium", 0, 6, lanthanide, 140.90766},
    {60, "Nd", "Neodymium", 0, 6, lanthanide, 144.242},
    {61, "Pm", "Promethium", 0, 6, lanthanide, 145.0},
    {62, "Sm", "Samarium", 0, 6, lanthanide, 150.36},
    {63, "Eu", "Europium", 0, 6, lanthanide, 151.964},
    {64, "Gd", "Gadolinium", 0, 6, lanthanide, 157.25},
    {65, "Tb", "Terbium", 0, 6, lanthanide, 158.92535},
    {66, "Dy", "Dysprosium", 0, 6, lanthanide, 162.500},
    {67, "Ho", "Holmium", 0, 6, lanthanide, 164.93033},
    {68, "Er", "Erbium", 0, 6, lanthanide, 167.259},
    {69, "Tm", "Thulium", 0, 6, lanthanide, 168.93422},
    {70, "Yb", "Ytterbium", 0, 6, lanthanide, 173.045},
    {71, "Lu", "Lutetium", 3, 6, lanthanide, 174.9668},
    {72, "Hf", "Hafnium", 4, 6, transition, 178.49},
    {73, "Ta", "Tantalum", 5, 6, transition, 180.94788},
    {74, "W", "Tungsten", 6, 6, transition, 183.84},
    {75, "Re", "Rhenium", 7, 6, transition, 186.207},
    {76, "Os", "Osmium", 8, 6, transition, 190.23},
    {77, "Ir", "Iridium", 9, 6, transition, 192.217},
    {78, "Pt", "Platinum", 10, 6, transition, 195.084},
    {79, "Au", "Gold", 11, 6, transition, 196.966569},
    {80, "Hg", "Mercury", 12, 6, transition, 200.592},
    {81, "Tl", "Thallium", 13, 6, postTransition, 204.38},
    {82, "Pb", "Lead", 14, 6, postTransition, 207.2},
    {83, "Bi", "Bismuth", 15, 6, postTransition, 208.98040},
    {84, "Po", "Polonium", 16, 6, postTransition, 209.0},
    {85, "At", "Astatine", 17, 6, metalloid, 210.0},
    {86, "Rn", "Radon", 18, 6, nobleGas, 222.0},
    {87, "Fr", "Francium", 1, 7, alkali, 223.0},
    {88, "Ra", "Radium", 2, 7, alkalineEarth, 226.0},
    {89, "Ac", "Actinium", 0, 7, actinide, 227.0},
    {90, "Th", "Thorium", 0, 7, actinide, 232.0377},
    {91, "Pa", "Protactinium", 0, 7, actinide, 231.03588},
    {92, "U", "Uranium", 0, 7, actinide, 238.02891},
    {93, "Np", "Neptunium", 0, 7, actinide, 237.0},
    {94, "Pu", "Plutonium", 0, 7, actinide, 244.0},
    {95, "Am", "Americium", 0, 7, actinide, 243.0},
    {96, "Cm", "Curium", 0, 7, actinide, 247.0},
    {97, "Bk", "Berkelium", 0, 7, actinide, 247.0},
    {98, "Cf", "Californium", 0, 7, actinide, 251.0},
    {99, "Es", "Einsteinium", 0, 7, actinide, 252.0},
    {100, "Fm", "Fermium", 0, 7, actinide, 257.0},
    {101, "Md", "Mendelevium", 0, 7, actinide, 258.0},
    {102, "No", "Nobelium", 0, 7, actinide, 259.0},
    {103, "Lr", "Lawrencium", 3, 7, actinide, 266.0},
    {104, "Rf", "Rutherfordium", 4, 7, transition, 267.0},
    {105, "Db", "Dubnium", 5, 7, transition, 268.0},
    {106, "Sg", "Seaborgium", 6, 7, transition, 269.0},
    {107, "Bh", "Bohrium", 7, 7, transition, 270.0},
    {108, "Hs", "Hassium", 8, 7, transition, 269.0},
    {109, "Mt", "Meitnerium", 9, 7, unknownCategory, 278.0},
    {110, "Ds", "Darmstadtium", 10, 7, unknownCategory, 281.0},
    {111, "Rg", "Roentgenium", 11, 7, unknownCategory, 282.0},
    {112, "Cn", "Copernicium", 12, 7, transition, 285.0},
    {114, "Fl", "Flerovium", 14, 7, postTransition, 289.0},
    {116, "Lv", "Livermorium", 16, 7, unknownCategory, 293.0},
};

constexpr int highestNumber = 116;

struct Table {
    Element unknown{0, "_", "Unknown", 0, 0, unknownCategory, 0.0};
    // Indexed by atomic number; empty slots (0, 113, 115) hold no entry.
    std::array<Element, highestNumber + 1> byNumber;
    std::array<bool, highestNumber + 1> present{};
    QVector<const Element*> all;

    Table() {
        for (const Row& row : rows) {
            byNumber[row.number] = Element{quint8(row.number),
                                           QString::fromLatin1(row.symbol),
                                           QString::fromLatin1(row.name),
                                           quint8(row.group),
                                           quint8(row.period),
                                           QString::fromLatin1(row.category),
                                           row.mass};
            present[row.number] = true;
        }
        for (int number = 1; number <= highestNumber; ++number)
            if (present[number])
                all.append(&byNumber[number]);
    }
};

// Reached through a function so that static initialisers of other files may use it.
const Table& table() {
    static const Table instance;
    return instance;
}

// Built when the library loads.
[[maybe_unused]] const Table& builtAtLoad = table();

}  // namespace

const Element& ElementTable::byNumber(int atomicNumber) {
    const Table& entries = table();
    if (atomicNumber < 1 || atomicNumber > highestNumber || !entries.present[atomicNumber])
        return entries.unknown;
    return entries.byNumber[atomicNumber];
}

const Element& ElementTable::bySymbol(const QString& symbol) {
    const Table& entries = table();
    const QString wanted = symbol.toLower();
    for (int number = 1; number <= highestNumber && entries.present[number]; ++number)
        if (entries.byNumber[number].symbol.toLower() == wanted)
            return entries.byNumber[number];
    return entries.unknown;
}

const Element& ElementTable::unknown() {
    return table().unknown;
}

const QVector<const Element*>& ElementTable::all() {
    return table().all;
}

const QStringList& ElementTable::categories() {
    static const QStringList texts{actinide,       alkali,     alkalineEarth,  diatomic,
                                   lanthanide,     metalloid,  nobleGas,       polyatomic,
                                   postTransition, transition, unknownCategory};
    return texts;
}

QString ionizationLabel(const Element& element, int stage) {
    const QString suffix = stage == 1   ? QStringLiteral("I")
                           : stage == 2 ? QStringLiteral("II")
                                        : QString::number(stage);
    return element.symbol + QLatin1Char(' ') + suffix;
}
