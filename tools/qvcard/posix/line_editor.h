// A line editor for a terminal: the prompt, editing within the line (arrows, Ctrl-Left and
// Ctrl-Right by words, Home/End, Backspace/Delete, Ctrl-A/E/B/F/K/U/W) and a history walked
// with the up and down arrows. The terminal is raw only while a line is being typed; a line
// longer than the screen's row scrolls sideways within it.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "terminal_keys.h"

namespace qvcard {

class LineEditor {
  public:
    // A line holds at most `limit` characters.
    LineEditor(int in, int out, std::size_t limit) : in_(in), out_(out), limit_(limit), keys_(in) {}
    ~LineEditor();

    // Shows the prompt and reads one line into *line. False at the end of input (Ctrl-D on an
    // empty line, or the terminal gone). Ctrl-C drops the line typed so far: *line is empty.
    // A character past the limit is refused with the bell, and *tooLong says that one was
    // while the line was typed (Ctrl-C, which drops the line, forgets it).
    bool Read_Line(const std::string& prompt, std::string* line, bool* tooLong);
    // Lines go into the history when they are not empty and not the same as the last one.
    void Add_History(const std::string& line);
    const std::vector<std::string>& History() const { return history_; }

    // The terminal settings from before the editor changed them, for a signal to restore.
    static bool Saved_Terminal(termios* saved, int* fd);

  private:
    bool Raw();
    void Restore();
    void Redraw(const std::string& prompt);
    int Columns() const;
    void Put(const std::string& s);

    std::size_t Word_Start(std::size_t from) const;
    std::size_t Word_End(std::size_t from) const;

    int in_, out_;
    std::size_t limit_;
    Key_Reader keys_;
    bool raw_ = false;
    termios saved_{};
    std::vector<std::string> history_;
    std::string line_;
    std::size_t cursor_ = 0;
    std::size_t scroll_ = 0;  // the first character of the line on the screen
};

}  // namespace qvcard
