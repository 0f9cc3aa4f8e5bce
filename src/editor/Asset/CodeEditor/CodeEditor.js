// The formula editor page. The dialog calls editor.setValue(text), attachServer(definition)
// and editor.getValue(). Completion offers the columns named in the definition's
// "spectra" member after "spectra." or inside spectra["..."], the Math functions after
// "Math.", and the formula's names elsewhere. Names are shown as text nodes only.
"use strict";

var definition = { spectra: {} };

var mathNames = ["abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "cbrt",
    "ceil", "cos", "cosh", "exp", "expm1", "floor", "hypot", "log", "log10", "log1p", "log2",
    "max", "min", "pow", "random", "round", "sign", "sin", "sinh", "sqrt", "tan", "tanh",
    "trunc", "E", "LN10", "LN2", "LOG10E", "LOG2E", "PI", "SQRT1_2", "SQRT2"];
var globalNames = ["spectra", "iterator", "matrix", "Math", "Number", "String", "isNaN",
    "isFinite", "parseFloat", "parseInt", "var", "let", "const", "if", "else", "return",
    "for", "while", "function", "true", "false", "null", "undefined", "typeof", "NaN",
    "Infinity"];
var identifier = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function attachServer(server) {
    definition = (server && typeof server === "object") ? server : { spectra: {} };
}

function columnNames() {
    var spectra = definition.spectra;
    return (spectra && typeof spectra === "object") ? Object.keys(spectra) : [];
}

function startsWith(text, prefix) {
    return text.slice(0, prefix.length) === prefix;
}

function formulaHint(cm) {
    var cursor = cm.getCursor();
    var before = cm.getLine(cursor.line).slice(0, cursor.ch);
    var list = [];
    var match;

    if ((match = /spectra\s*\[\s*(["'])((?:\\.|(?!\1).)*)$/.exec(before))) {
        // Inside spectra["...: complete the name and close the bracket.
        var quote = match[1];
        var typed = match[2];
        var from = CodeMirror.Pos(cursor.line, cursor.ch - typed.length - 1);
        columnNames().forEach(function (name) {
            if (startsWith(name, typed))
                list.push({ text: JSON.stringify(name) + "]", displayText: name,
                            from: from, to: cursor, className: "column-hint" });
        });
        return { list: list, from: from, to: cursor };
    }
    if ((match = /spectra\s*\.\s*([A-Za-z0-9_$]*)$/.exec(before))) {
        var word = match[1];
        var dot = before.lastIndexOf(".");
        var afterDot = CodeMirror.Pos(cursor.line, cursor.ch - word.length);
        columnNames().forEach(function (name) {
            if (!startsWith(name, word))
                return;
            if (identifier.test(name))
                list.push({ text: name, displayText: name, className: "column-hint" });
            else  // spectra.x y becomes spectra["x y"]
                list.push({ text: "[" + JSON.stringify(name) + "]", displayText: name,
                            from: CodeMirror.Pos(cursor.line, dot), to: cursor,
                            className: "column-hint" });
        });
        return { list: list, from: afterDot, to: cursor };
    }
    if ((match = /Math\s*\.\s*([A-Za-z0-9_$]*)$/.exec(before))) {
        mathNames.forEach(function (name) {
            if (startsWith(name, match[1]))
                list.push(name);
        });
        return { list: list, from: CodeMirror.Pos(cursor.line, cursor.ch - match[1].length),
                 to: cursor };
    }
    if ((match = /matrix\s*\.\s*([A-Za-z0-9_$]*)$/.exec(before))) {
        ["rows", "wavelengths"].forEach(function (name) {
            if (startsWith(name, match[1]))
                list.push(name);
        });
        return { list: list, from: CodeMirror.Pos(cursor.line, cursor.ch - match[1].length),
                 to: cursor };
    }
    match = /[A-Za-z_$][A-Za-z0-9_$]*$/.exec(before);
    var prefix = match ? match[0] : "";
    globalNames.forEach(function (name) {
        if (startsWith(name, prefix) && name !== prefix)
            list.push(name);
    });
    return { list: list, from: CodeMirror.Pos(cursor.line, cursor.ch - prefix.length),
             to: cursor };
}

var editor = CodeMirror(document.body, {
    mode: "javascript",
    lineNumbers: true,
    matchBrackets: true,
    autoCloseBrackets: true,
    indentUnit: 4,
    autofocus: true,
    extraKeys: { "Ctrl-Space": "autocomplete" },
    hintOptions: { hint: formulaHint, completeSingle: false }
});

// Typing "spectra." (or "Math.", "matrix.") opens the list by itself.
editor.on("inputRead", function (cm, change) {
    if (change.text.length === 1 && change.text[0] === "." && !cm.state.completionActive)
        cm.showHint({ hint: formulaHint, completeSingle: false });
});
