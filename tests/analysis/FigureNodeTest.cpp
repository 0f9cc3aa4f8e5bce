
TEST(FigureNode, LeastSquaresLineThroughTwoColumnsWithEquationAndR2) {
    Crowded d;
    // y = 2 x + 1 exactly for the three shots.
    for (int r = 0; r < 3; ++r) {
        d.spectra->cell(r, "Fe_II") = 10.0 * (r + 1);
        d.spectra->cell(r, "Cr_II") = 20.0 * (r + 1) + 1;
    }
    FigureNode::Settings s = figureSettings();
    s.fitX = "Fe_II";
    s.fitY = "Cr_II";
    std::unique_ptr<FigureNode::Figure> figure = FigureNode::build(s, d.spectra, Matrix());
    Charts::PlotText* text = nullptr;
    Charts::PlotLine* line = nullptr;
    int scatters = 0;
    for (Charts::Plot* plot : figure->chart->plots()) {
        if (auto* t = qobject_cast<Charts::PlotText*>(plot))
            text = t;
        if (auto* l = qobject_cast<Charts::PlotLine*>(plot))
            line = l;
        scatters += qobject_cast<Charts::PlotScatter*>(plot) ? 1 : 0;
    }
    ASSERT_NE(text, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(scatters, 1);
    ASSERT_EQ(text->texts().size(), 1);
    EXPECT_EQ(text->texts()[0].text, "y = 2 x + 1\nR² = 1.0000 (n = 3)");
    EXPECT_NEAR(line->point(0).y(), 21, 1e-4);
    EXPECT_NEAR(line->point(1).y(), 61, 1e-4);
    // The axis titles name the columns unless given.
    EXPECT_EQ(figure->chart->axisWidget(Charts::Axis::BOTTOM)->titleText(), "Fe_II");
    // A cell that is no number is named.
    d.spectra->cell(1, "Cr_II") = QString("n/a");
    try {
        FigureNode::build(s, d.spectra, Matrix());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Spectrum 2"), std::string::npos) << e.what();
    }
}
