// libFuzzer target: spectrometer text as `sgraph import` reads it, with the layout
// detected (two inputs in three) or forced.
#include <QByteArray>
#include <QCoreApplication>
#include <cstdint>

#include "Import.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    const host::Layout layout = size % 3 == 2 ? (size % 2 ? host::Layout::Rows
                                                          : host::Layout::Columns)
                                              : host::Layout::Detect;
    try {
        const host::TextSpectra read = host::parseTextSpectra(text, "input.txt", -1, layout);
        // What the import relies on: one value per wavelength in every spectrum.
        for (const auto& spectrum : read.spectra)
            if (spectrum.size() != read.wavelengths.size())
                __builtin_trap();
        if (read.names.size() != int(read.spectra.size()))
            __builtin_trap();
    } catch (const host::ImportError&) {
    }
    return 0;
}
