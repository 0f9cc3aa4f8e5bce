// The text import: hostile and ambiguous files, header values, atomic replacement.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <sys/stat.h>

#include "Import.h"
#include "data/DataFile.h"
#include "support/TestSupport.h"

using host::Layout;

namespace {

// Runs the parser on the text with the file name "f.txt" and returns the ImportError message, or
// an empty string when parsing succeeds; any other exception type escapes and fails the calling
// test.
std::string importError(const QByteArray& text, Layout layout = Layout::Detect) {
    try {
        host::parseTextSpectra(text, "f.txt", -1, layout);
    } catch (const host::ImportError& e) {
        return e.what();
    }
    return "";
}

// Lists only files, sorted by name, with hidden and system entries included, so a leftover
// dot-file beside the dataset would appear in the comparison.
QStringList hiddenAndVisible(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

// Files that used to be misread with success: each is now read right or refused with
// the place of the problem.
TEST(Import, ReadsOrRefusesWhatUsedToBeMisread) {
    // Each case gives the text, the layout passed to the parser, and the expected axis, first
    // spectrum and spectrum count. For example, in the first case "1,500.50" reads as 1500.5 with
    // ',' as grouping, and the header "wl A B" gives 2 spectra. Forced Rows takes the row 1 2 3 as
    // the axis, leaving spectra 4 5 6 and 7 8 9. Forced Columns takes 1 4 7 as the axis, leaving
    // spectra 2 5 8 and 3 6 9.
    const struct {
        const char* label;
        QByteArray text;
        Layout layout;
        std::vector<float> wavelengths;  // expected on success
        std::vector<float> firstSpectrum;
        size_t spectra;
    } cases[] = {
        {"thousands separators, tabs",
         "wl\tA\tB\n1,500.50\t10.25\t20.50\n1,501.50\t11\t21\n",
         Layout::Detect,
         {1500.5f, 1501.5f},
         {10.25f, 11},
         2},
        {"CR-only line ends",
         "500\t1\t4\r501\t2\t5\r502\t3\t6\r",
         Layout::Detect,
         {500, 501, 502},
         {1, 2, 3},
         2},
        {"blanks with a decimal comma",
         "500,5 1,25 7\n501,5 2,5 8\n502,5 3 9\n",
         Layout::Detect,
         {500.5f, 501.5f, 502.5f},
         {1.25f, 2.5f, 3},
         2},
        {"semicolons with a decimal comma and grouping",
         "w;a\n1.500,5;1,5\n1.501,5;2\n1.502,5;3\n",
         Layout::Detect,
         {1500.5f, 1501.5f, 1502.5f},
         {1.5f, 2, 3},
         1},
        {"tiny values read as zero",
         "500\t1e-400\t1\n501\t2\t1\n502\t3\t1\n",
         Layout::Detect,
         {500, 501, 502},
         {0, 2, 3},
         2},
        {"ambiguous, forced rows",
         "1\t2\t3\n4\t5\t6\n7\t8\t9\n",
         Layout::Rows,
         {1, 2, 3},
         {4, 5, 6},
         2},
        {"ambiguous, forced columns",
         "1\t2\t3\n4\t5\t6\n7\t8\t9\n",
         Layout::Columns,
         {1, 4, 7},
         {2, 5, 8},
         2},
    };
    // Any std::exception is caught and reported with the case label, so one broken case does not
    // hide the results of the others.
    for (const auto& c : cases) {
        host::TextSpectra read;
        try {
            read = host::parseTextSpectra(c.text, "f.txt", -1, c.layout);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.label << ": " << e.what();
            continue;
        }
        EXPECT_EQ(read.wavelengths, c.wavelengths) << c.label;
        // The count is asserted before spectra[0] is read, so a result with no spectra stops the
        // test instead of indexing an empty list.
        ASSERT_EQ(read.spectra.size(), c.spectra) << c.label;
        EXPECT_EQ(read.spectra[0], c.firstSpectrum) << c.label;
        // Every case here must read without warnings; for example 1e-400 underflows to 0 silently,
        // unlike the out-of-range 1e400, which is an error.
        EXPECT_TRUE(read.warnings.isEmpty()) << c.label;
    }

    // A header and 10 rows of 21 columns: 20 spectra of 10 wavelengths, not transposed.
    QByteArray wide = "nm";
    // The header line is "nm" followed by the names s1 to s20, tab separated.
    for (int s = 1; s <= 20; ++s)
        wide += "\ts" + QByteArray::number(s);
    wide += "\n";
    // Row w holds the wavelength 400 + w, then s * 100 - w for each spectrum s. For example,
    // spectrum s2 at w = 3 gives 200 - 3 = 197, which the last check reads back. Values also rise
    // along each row from s1 to s20, so the shape of the numbers alone does not fix the
    // orientation.
    for (int w = 0; w < 10; ++w) {
        wide += QByteArray::number(400 + w);
        for (int s = 1; s <= 20; ++s)
            wide += "\t" + QByteArray::number(s * 100 - w);  // rows increase too
        wide += "\n";
    }
    const host::TextSpectra read = host::parseTextSpectra(wide, "wide.txt");
    EXPECT_EQ(read.wavelengths.size(), 10u);
    ASSERT_EQ(read.spectra.size(), 20u);
    // Index 19 is the twentieth spectrum, whose name comes from the header cell "s20".
    EXPECT_EQ(read.names.value(19), "s20");
    EXPECT_EQ(read.spectra[1][3], 197.0f);
}

// Each message must begin with the expected text, so the check compares prefixes and not whole
// messages.
TEST(Import, ErrorsNameFileLineAndColumn) {
    const struct {
        const char* label;
        QByteArray text;
        const char* message;
    } cases[] = {
        {"1e400 in the first data row", "wl\ta\tb\n500\t1e400\t1\n501\t2\t2\n502\t3\t3\n",
         "f.txt: line 2, column 2: 1e400 is beyond the range of 32-bit floats"},
        {"1e39 is not a float", "500\t1\t1\n501\t1e39\t2\n502\t3\t3\n",
         "f.txt: line 2, column 2: 1e39 is beyond the range of 32-bit floats"},
        {"empty cell in the first data row", "wl\ta\tb\n500\t\t1\n501\t2\t2\n502\t3\t3\n",
         "f.txt: line 2, column 2: the field is empty"},
        {"text cell in the first data row", "wl\ta\tb\n500\tabc\t1\n501\t2\t2\n502\t3\t3\n",
         "f.txt: line 2, column 2: \"abc\" is not a number"},
        {"a grouping that is no grouping", "500.5\t1,5\n501.5\t2\n502.5\t3\n",
         "f.txt: line 1, column 2: \"1,5\" is not a number (decimal mark '.', thousands "
         "grouped by ',')"},
        {"a short line", "500\t1\t2\n501\t2\n502\t3\t3\n",
         "f.txt: line 2 has 2 fields, the first data line 3"},
        {"both axes increase", "1\t2\t3\n4\t5\t6\n7\t8\t9\n",
         "f.txt: can not tell whether the wavelengths are the first column or the first row (3 "
         "lines of 3 values); give --layout columns or --layout rows"},
        {"no axis at all", "5\t1\t9\n4\t7\t6\n3\t8\t2\n", "f.txt: can not tell whether"},
        // A first data line opening with a number this reader does not take is data, not
        // the names of the spectra (which would drop it).
        {"1.#INF opens the first data line", "wl\ta\tb\n1.#INF\t1\t2\n501\t2\t2\n502\t3\t3\n",
         "f.txt: line 2, column 1: \"1.#INF\" is not a number"},
        {"-1.#IND opens the file", "-1.#IND\t1\t2\n501\t2\t2\n502\t3\t3\n",
         "f.txt: line 1, column 1: \"-1.#IND\" is not a number"},
        {"no numbers", "just\ntext\n", "f.txt: no numeric data found"},
        {"binary", QByteArray("500\t1\n\0\0\x01", 10), "f.txt: not a text file"},
    };
    // rfind with position 0 only looks for a match starting at index 0, so the check holds exactly
    // when the message starts with the expected text. An empty message from a successful parse
    // fails the check unless the expected text is also empty.
    for (const auto& c : cases) {
        const std::string message = importError(c.text);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.label << ": " << message;
    }
}

// The file holds three non-finite cells, nan, -inf and Infinity, and the parser keeps them as
// values while reporting a single warning that counts them.
TEST(Import, NonFiniteValuesAreKeptWithOneWarning) {
    const host::TextSpectra read =
        host::parseTextSpectra("500\t1\t2\n501\tnan\t2\n502\t-inf\tInfinity\n", "f.txt");
    // spectra[0][1] is the first spectrum at the second wavelength (501), where the file has
    // "nan".
    EXPECT_TRUE(std::isnan(read.spectra[0][1]));
    // spectra[1][2] is the second spectrum at 502, written as "Infinity"; spelled-out names are
    // accepted alongside "inf".
    EXPECT_EQ(read.spectra[1][2], INFINITY);
    EXPECT_EQ(
        read.warnings,
        QStringList("f.txt: 3 non-finite values (nan or inf), the first at line 2, column 2"));
}

// Header lines "key: value" and "key = value" become values of their own; numbers as
// numbers, separator padding and '#' removed, reserved names refused with a warning.
TEST(Import, HeaderLinesBecomeValues) {
    // The first line has neither ':' nor '=' and yields no value. The Date value keeps its own
    // colons, so only the first separator splits key from value. "1.000000E0" becomes the number
    // 1.0. The leading '#' and the trailing ", , ," of the DISTT line are dropped. "samples" is
    // refused, so the header holds 3 values.
    const host::TextSpectra read = host::parseTextSpectra(
        "Data from x.txt Node\nDate: Fri Nov 13 09:14:34 CST 2015\n"
        "Integration Time (sec): 1.000000E0\n# DISTT =       2673.00 , , ,\n"
        "samples: 3\nwl,a\n500,1,\n501,2,\n502,3,\n",
        "f.txt");
    EXPECT_EQ(read.header.value("Date"), "Fri Nov 13 09:14:34 CST 2015");
    EXPECT_EQ(read.header.value("Integration Time (sec)"), 1.0);
    EXPECT_EQ(read.header.value("DISTT"), 2673.0);
    EXPECT_FALSE(read.header.contains("samples"));
    EXPECT_EQ(read.header.size(), 3);
    ASSERT_EQ(read.warnings.size(), 1);
    EXPECT_TRUE(read.warnings[0].contains("\"samples\" is ignored"));
}

// The example files: the lab spectrometer's rows with time-stamp labels and the
// ChemCam product's commented header and trailing commas.
TEST(Import, ExampleFilesKeepTheirHeaderValues) {
    // Both files are imported into one dataset. The header values they share become dataset
    // metadata, and the Date, which differs between the files, becomes a column of the
    // per-spectrum table.
    QTemporaryDir dir;
    const QString lab = SGRAPH_SOURCE_DIR "/examples/data/libs-lab-basalt-steel/";
    host::ImportOptions options;
    options.files = QStringList{lab + "TestBasalt_UV_01.txt", lab + "TestSS_UV_01.txt"};
    options.output = dir.filePath("lab");
    const QStringList warnings = host::importSpectra(options);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    Matrix m = DataFile::open(dir.filePath("lab.qvi"), DataFile::Read);
    EXPECT_EQ(m->samples(), 40u);  // 10 basalt and 30 steel spectra
    EXPECT_EQ(m->wavelengths(), 2048u);
    EXPECT_EQ(m->calibration()[0], 224.336f);
    EXPECT_EQ(m->metadata().value("Spectrometer"), "HR+C0596");
    EXPECT_EQ(m->metadata().value("Integration Time (sec)"), 1.0);
    EXPECT_EQ(m->metadata().value("Number of Pixels in Spectrum"), 2048.0);
    EXPECT_EQ(m->metadata().value("XAxis mode"), "Wavelengths");
    // The files were taken at different times: the date is a value per spectrum.
    EXPECT_FALSE(m->metadata().contains("Date"));
    const int date = m->table()->columns().indexOf("Date");
    ASSERT_GE(date, 0);
    EXPECT_EQ(m->table()->value(0, date), "Fri Nov 13 09:14:34 CST 2015");
    EXPECT_EQ(m->table()->value(39, date), "Fri Nov 13 09:19:34 CST 2015");
    // readRow returns one spectrum as floats; index 3 is its fourth wavelength.
    EXPECT_EQ(testsupport::readRow(m, 0)[3], 13.06f);

    // The same options are reused with a new input and a new output name, so nothing from the
    // first import is overwritten.
    options.files =
        QStringList{SGRAPH_SOURCE_DIR
                    "/examples/data/chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv"};
    options.output = dir.filePath("mars");
    EXPECT_TRUE(host::importSpectra(options).isEmpty());
    Matrix mars = DataFile::open(dir.filePath("mars.qvi"), DataFile::Read);
    EXPECT_EQ(mars->samples(), 32u);  // 30 shots, median and mean
    EXPECT_EQ(mars->wavelengths(), 6144u);
    EXPECT_EQ(mars->metadata().value("DISTT"), 2673.0);
    EXPECT_EQ(mars->metadata().value("NSHOTS"), 30.0);
    EXPECT_EQ(mars->metadata().value("DARK"), "CL1_398645602EDR_F0030004CCAM02013M1.DAT");
    EXPECT_EQ(mars->metadata().value("PRODUCT_CREATION_TIME"), "Tue Feb  5 12:00:27 2013");
    // Row 31 is the last of the 32 spectra, and its entry in the table column "column" is "mean".
    EXPECT_EQ(mars->table()->value(31, mars->table()->columns().indexOf("column")), "mean");
    EXPECT_EQ(mars->calibration()[0], 240.811f);
}

// The metadata CSV is separated by semicolons, and its "file" column is matched to the imported
// file names. The c.txt and d.txt rows match nothing (2 of 3 rows), and b.txt gets no row. The
// import still succeeds, with the two findings as warnings in that order.
TEST(Import, MetadataRowsThatMatchNothingAreReported) {
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath("a.txt"), "w\tx\n500\t1\n501\t2\n502\t3\n");
    testsupport::writeFile(dir.filePath("b.txt"), "w\tx\n500\t4\n501\t5\n502\t6\n");
    testsupport::writeFile(dir.filePath("meta.csv"),
                           "file;sample\na.txt;basalt\nc.txt;steel\nd.txt;soil\n");
    host::ImportOptions options;
    options.files = QStringList{dir.filePath("a.txt"), dir.filePath("b.txt")};
    options.output = dir.filePath("out");
    options.metaCsv = dir.filePath("meta.csv");
    const QStringList warnings = host::importSpectra(options);
    ASSERT_EQ(warnings.size(), 2) << warnings.join("\n").toStdString();
    EXPECT_EQ(warnings[0], dir.filePath("meta.csv") +
                               ": 2 of 3 rows matched no imported file (by the column \"file\")");
    EXPECT_EQ(warnings[1],
              dir.filePath("meta.csv") + ": no metadata row for 1 of 2 imported files: b.txt");
    Matrix m = DataFile::open(dir.filePath("out.qvi"), DataFile::Read);
    // Spectrum 0 comes from a.txt, the one file with a metadata row, so its "sample" entry is
    // "basalt".
    EXPECT_EQ(m->table()->value(0, m->table()->columns().indexOf("sample")), "basalt");
}

// An existing dataset is replaced only with force, and only by a complete one: a failed
// import leaves it as it was, with nothing beside it.
TEST(Import, ForceReplacesAtomically) {
    // makeDataset writes out.qvi and out.qvd filled with 9s; their bytes are kept so the test can
    // prove that a failed forced import leaves them unchanged.
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath("a.txt"), "w\tx\n500\t1\n501\t2\n502\t3\n");
    testsupport::writeFile(dir.filePath("bad.txt"), "w\tx\n500\t1\n501\toops\n502\t3\n");
    testsupport::makeDataset(dir.filePath("out.qvi"), {1, 2}, 5, [](int, int) { return 9.f; });
    const QByteArray meta = testsupport::readFile(dir.filePath("out.qvi"));
    const QByteArray data = testsupport::readFile(dir.filePath("out.qvd"));
    host::ImportOptions options;
    // The output is given with its ".qvi" extension here, and the import still writes out.qvi and
    // out.qvd.
    options.output = dir.filePath("out.qvi");
    options.files = QStringList{dir.filePath("a.txt")};
    // Without force, an existing dataset is refused before any input is read.
    EXPECT_THROW(host::importSpectra(options), host::ImportError);  // exists
    options.force = true;
    options.files = QStringList{dir.filePath("bad.txt")};
    // With force set, "oops" in bad.txt makes the import fail, and the byte comparisons below show
    // that the old files were not touched.
    EXPECT_THROW(host::importSpectra(options), host::ImportError);
    EXPECT_EQ(testsupport::readFile(dir.filePath("out.qvi")), meta);
    EXPECT_EQ(testsupport::readFile(dir.filePath("out.qvd")), data);
    options.files = QStringList{dir.filePath("a.txt")};
    host::importSpectra(options);
    // After a successful forced replacement, the folder holds only the inputs and the two dataset
    // files, with no hidden leftovers from the write.
    EXPECT_EQ(hiddenAndVisible(dir.path()),
              QStringList({"a.txt", "bad.txt", "out.qvd", "out.qvi"}));
    Matrix m = DataFile::open(dir.filePath("out.qvi"), DataFile::Read);
    EXPECT_EQ(m->samples(), 1u);
    // The new dataset holds the single spectrum of a.txt instead of the 9s written by makeDataset.
    EXPECT_EQ(testsupport::readRow(m, 0), std::vector<float>({1, 2, 3}));
}

// Only regular files are read: a FIFO would block the import for ever.
TEST(Import, FifoInputIsRefused) {
    QTemporaryDir dir;
    // The FIFO is created with mode 0600 and a ".txt" name, so only its file type shows it is not
    // a regular file. Opening it for reading would wait for a writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.txt")).constData(), 0600), 0);
    host::ImportOptions options;
    options.files = QStringList{dir.filePath("pipe.txt")};
    options.output = dir.filePath("out");
    try {
        host::importSpectra(options);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const host::ImportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir.filePath("pipe.txt").toStdString() + ": can not open: not a regular file");
    }
    // A refused input leaves no output dataset behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.qvi")));
}

// The lab files' shot times and time stamps become columns; the medium becomes the global
// "wavelengthMedium", and a wrong one (given or from a header) is an error naming it.
TEST(Import, RowLabelsAndMedium) {
    QTemporaryDir dir;
    const QString lab = SGRAPH_SOURCE_DIR "/examples/data/libs-lab-basalt-steel/";
    host::ImportOptions options;
    options.files = QStringList{lab + "TestBasalt_VIS_01.txt"};
    options.output = dir.filePath("vis");
    // The medium given in the options is stored in the dataset metadata as "wavelengthMedium".
    options.medium = "vacuum";
    EXPECT_TRUE(host::importSpectra(options).isEmpty());
    Matrix m = DataFile::open(dir.filePath("vis.qvi"), DataFile::Read);
    EXPECT_EQ(m->metadata().value("wavelengthMedium"), "vacuum");
    // The row labels of the lab file become table columns named "label 1" and "label 2", in their
    // order in the file.
    const int time = m->table()->columns().indexOf("label 1");
    const int stamp = m->table()->columns().indexOf("label 2");
    ASSERT_GE(time, 0);
    ASSERT_GE(stamp, 0);
    EXPECT_EQ(m->table()->value(0, time), "09:14:34.643");
    // The stamp is compared as an integer, so the test does not depend on how the value is stored
    // as text.
    EXPECT_EQ(m->table()->value(1, stamp).toLongLong(), 1447427675641LL);

    options.output = dir.filePath("air");
    // With no medium given and none in the header, the key is absent rather than set to a default.
    options.medium.clear();
    host::importSpectra(options);
    EXPECT_FALSE(DataFile::open(dir.filePath("air.qvi"), DataFile::Read)
                     ->metadata()
                     .contains("wavelengthMedium"));

    options.output = dir.filePath("wrong");
    // Matching is case sensitive, so the capitalised form is refused, and the message quotes it as
    // given.
    options.medium = "Vacuum";
    try {
        host::importSpectra(options);
        ADD_FAILURE() << "a wrong medium was accepted";
    } catch (const host::ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("not \"Vacuum\""), std::string::npos) << e.what();
    }
    // The medium can also come from a header line; an unknown value there is an error too, and the
    // message names both the value and the output file.
    testsupport::writeFile(dir.filePath("h.txt"),
                           "wavelengthMedium: water\nw\tx\n500\t1\n501\t2\n502\t3\n");
    options.files = QStringList{dir.filePath("h.txt")};
    options.medium.clear();
    try {
        host::importSpectra(options);
        ADD_FAILURE() << "a wrong medium in a header was accepted";
    } catch (const host::ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("\"water\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("wrong.qvi"), std::string::npos) << e.what();
    }
    // Neither failed import leaves the output file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("wrong.qvi")));
}

// An unsorted axis (echelle orders overlap) is kept unless sorting is asked for; sorting
// averages the samples of equal wavelengths and says how many.
TEST(Import, SortAveragesDuplicateWavelengths) {
    // The axis reads 502, 500, 501, 500, 503, so it is unsorted and 500 appears twice.
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath("e.txt"),
                           "w\ta\tb\n502\t1\t10\n500\t2\t20\n501\t3\t30\n500\t4\t40\n503\t5\t50\n");
    host::ImportOptions options;
    options.files = QStringList{dir.filePath("e.txt")};
    options.output = dir.filePath("kept");
    // Without sort, all 5 wavelengths are kept in file order, and the import reports a single
    // warning.
    QStringList warnings = host::importSpectra(options);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("not monotonic")) << warnings[0].toStdString();
    EXPECT_EQ(DataFile::open(dir.filePath("kept.qvi"), DataFile::Read)->wavelengths(), 5u);

    options.output = dir.filePath("sorted");
    options.sort = true;
    warnings = host::importSpectra(options);
    ASSERT_EQ(warnings.size(), 1);
    // Sorting merges the two rows at 500 into one, so 1 sample is removed and 4 wavelengths
    // remain.
    EXPECT_TRUE(warnings[0].contains("sorted; 1 samples")) << warnings[0].toStdString();
    Matrix m = DataFile::open(dir.filePath("sorted.qvi"), DataFile::Read);
    ASSERT_EQ(m->wavelengths(), 4u);
    const float* axis = m->calibration();
    EXPECT_EQ(std::vector<float>(axis, axis + 4), (std::vector<float>{500, 501, 502, 503}));
    // At 500, spectrum a averages (2 + 4) / 2 = 3 and spectrum b averages (20 + 40) / 2 = 30. The
    // other wavelengths keep their single values in sorted order: 501 gives 3 and 30, 502 gives 1
    // and 10, 503 gives 5 and 50.
    EXPECT_EQ(testsupport::readRow(m, 0), (std::vector<float>{3, 3, 1, 5}));
    EXPECT_EQ(testsupport::readRow(m, 1), (std::vector<float>{30, 30, 10, 50}));
}
