/*
 * Implements the header-guess plumbing: a changed input header is stored and announced, and
 * outputHeader of it is emitted as the output guess.
 */
#include "common/TransformNode.h"

void TransformNode::guessedInputHeader(MatrixHeader header) {
    // The same header again changes nothing downstream.
    if (header.data() == guessedHeader.data())
        return;
    guessedHeader = header;
    inputHeaderChanged();
    updateGuessedOutput();
}

void TransformNode::updateGuessedOutput() {
    emit guessedOutputHeader(outputHeader(guessedHeader));
}

MatrixHeader TransformNode::outputHeader(const MatrixHeader& input) const {
    return input;
}
