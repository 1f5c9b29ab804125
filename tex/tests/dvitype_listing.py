"""dvitype's level-4 listing of a DVI file, read back into its commands.

    listing = dvitype_listing.read(dvi, env, cwd)

runs `dvitype -output-level=4 DVI` once.  listing.fonts maps each font
number defined in the file to its Font; listing.commands holds the
commands the checks look at, in file order, with the positions dvitype
computed:

    Page(offset, counts)                           beginning of a page
    Select(offset, font)                           a font selection
    Char(offset, font, code, h, v, h_after, put)   setchar, set1-4, put1-4
    Special(offset, text)                          xxx1-4
    Rule(offset, height, width, h, v, h_after)     setrule, putrule

h and v are where a character or rule is placed, h_after is h after it
(the same for a put).  font is a Font(number, name, size): the name from
the font's definition and its size in DVI units (None when dvitype could
not load its TFM); a number without definition gives the name "", and
NO_FONT (no number, no name, no size) stands before a page's first
selection.  Moves, push and pop are not returned; they only update h
and v.

The listing, as dvitype prints it at level 4 (one command a line, each
starting with its byte offset and the command's name):

    Font 35: qvfnt10---loaded at size 655360 DVI units
    Font 36: qvfnt10 scaled 1440---loaded at size 943718 DVI units
    Font 0: tmp000 scaled 2960---not loaded, TFM file can't be opened!
    Font 0: tmp000 scaled 2960---this font wasn't loaded before!
    ---not loaded, TFM file can't be opened!
        definitions: first those of the postamble, then any outside the
        pages (dvitype says "wasn't loaded before" and gives the outcome
        on the next line); one within a page is "144: fntdef1 33: cmbx12".
    42: beginning of page 1
        the page's \\count0 to \\count9, dot-separated and cut after the
        last nonzero one; h and v start at 0.
    87: push
    level 0:(h=0,v=0,w=0,x=0,y=0,z=0,hh=0,vv=0)
        push and pop are followed by a line with h and v of the state
        pushed or restored.
    117: down4 41484288 v:=0+41484288=41484288, vv:=2628
    140: right3 4063232 h:=0+4063232=4063232, hh:=257
        moves (right, w, x; down, y, z) give the old value, the move
        and the new value.
    250: fntnum35 current font is qvfnt10
    81: fnt1 7 current font is cmr10
    1442: fntnum0 invalid font selection: font 0 was never defined! current font is UNDEFINED!
        selections; the number names the font.  A special's text may
        hold the same words, so only the command at the start counts.
    251: setchar53 h:=5046273+327680=5373953, hh:=341
    83: set1 65 h:=0+491521=491521, hh:=31
    2409: setchar60 character 60 invalid in font UNDEFINED! h:=4063230+0=4063230, hh:=257
    85: put1 66
        characters: a set moves h by the width, a put does not.
    192: setrule height 131072, width 655360 (9x42 pixels)
     h:=1802241+655360=2457601, hh:=156
    210: putrule height 26214, width 30785863 (2x1950 pixels)
        rules; a setrule's move of h is printed on a line of its own.
    104: xxx 'ZiTi=B'
    274: xxx 'bytes ??' non-ASCII character in xxx command!
        specials; dvitype prints '?' for every byte outside printable
        ASCII, so the text stays on its line.  The text runs to the last
        quote and may contain quotes.
    [Contents]
        the text set since the last line of this kind; not read.
"""
import collections
import re
import subprocess

Font = collections.namedtuple("Font", "number name size")
Page = collections.namedtuple("Page", "offset counts")
Select = collections.namedtuple("Select", "offset font")
Char = collections.namedtuple("Char", "offset font code h v h_after put")
Special = collections.namedtuple("Special", "offset text")
Rule = collections.namedtuple("Rule", "offset height width h v h_after")
Listing = collections.namedtuple("Listing", "fonts commands")
NO_FONT = Font(None, "", None)


class Failed(AssertionError):
    """dvitype ended with a status the caller did not accept."""


# A motion: "h:=OLD+MOVE=NEW" (or -MOVE), the same for v.
MOVE = r"(?P<axis>[hv]):=(?P<old>-?\d+)[-+]\d+=(?P<new>-?\d+), (?:hh|vv):=-?\d+"

DEFINITION = re.compile(r"Font (?P<n>-?\d+): (?P<name>\S+?)(?: scaled \d+)?---(?P<rest>.*)$")
IN_PAGE_DEFINITION = re.compile(r"\d+: fntdef[1-4] (?P<n>-?\d+): (?P<name>\S+?)(?:---.*)?$")
LOADED = re.compile(r"loaded at size (\d+) DVI units")
LEVEL = re.compile(r"level \d+:\(h=(?P<h>-?\d+),v=(?P<v>-?\d+),")
PAGE = re.compile(r"(?P<at>\d+): beginning of page (?P<counts>\S*)$")
SELECT = re.compile(r"(?P<at>\d+): (?:fntnum(?P<num>\d+)|fnt[1-4] (?P<n>-?\d+))(?: |$)")
CHAR = re.compile(r"(?P<at>\d+): (?:setchar(?P<code>\d+)|(?P<op>set|put)[1-4] (?P<code1>-?\d+))"
                  r"(?: .*?)??(?: " + MOVE + r")?$")
SPECIAL = re.compile(r"(?P<at>\d+): xxx '(?P<text>.*)'(?: non-ASCII character in xxx command!)?$")
RULE = re.compile(r"(?P<at>\d+): (?P<op>set|put)rule height (?P<height>-?\d+), width (?P<width>-?\d+)"
                  r".*?(?: " + MOVE + r")?$")
MOTION = re.compile(r"\d+: (?:right[1-4]|[wx][0-4]|down[1-4]|[yz][0-4]) .*?" + MOVE + r"$")
RULE_MOVE = re.compile(MOVE + r"$")


def read(dvi, env, cwd, ok_status=(0,)):
    """Runs dvitype on DVI (relative to cwd) and returns its Listing."""
    p = subprocess.run(["dvitype", "-output-level=4", dvi], env=env, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    out = p.stdout.decode("latin-1")
    if p.returncode not in ok_status:
        raise Failed("dvitype %s failed (status %d):\n%s" % (dvi, p.returncode, out[-3000:]))
    return parse(out)


def parse(out):
    """The Listing of a level-4 listing (the text dvitype printed)."""
    lines = [line.rstrip() for line in out.splitlines()]
    fonts = {}
    n = None  # the number of the last definition, whose outcome may follow
    for line in lines:
        m = DEFINITION.match(line)
        if m or (n is not None and line.startswith("---")):
            if m:
                n, name, rest = int(m.group("n")), m.group("name"), m.group("rest")
            else:
                name, rest = fonts[n].name, line
            size = LOADED.search(rest)
            if n not in fonts or fonts[n].size is None:
                fonts[n] = Font(n, name, int(size.group(1)) if size else None)
            continue
        n = None
        m = IN_PAGE_DEFINITION.match(line)
        if m and int(m.group("n")) not in fonts:
            fonts[int(m.group("n"))] = Font(int(m.group("n")), m.group("name"), None)

    commands = []
    font = NO_FONT
    h = v = 0
    rule = None  # a setrule whose move of h is on the next line
    for line in lines:
        if rule is not None:
            m = RULE_MOVE.match(line.lstrip())
            if m and m.group("axis") == "h":
                h = int(m.group("new"))
                commands.append(rule._replace(h_after=h))
                rule = None
                continue
            commands.append(rule)
            rule = None
        m = LEVEL.match(line)
        if m:
            h, v = int(m.group("h")), int(m.group("v"))
            continue
        m = PAGE.match(line)
        if m:
            h = v = 0
            font = NO_FONT
            commands.append(Page(int(m.group("at")), m.group("counts")))
            continue
        m = SELECT.match(line)
        if m:
            n = int(m.group("num") or m.group("n"))
            font = fonts.get(n, Font(n, "", None))
            commands.append(Select(int(m.group("at")), font))
            continue
        m = CHAR.match(line)
        if m:
            code = int(m.group("code") or m.group("code1"))
            after = h
            if m.group("op") != "put" and m.group("new") is not None:
                h, after = int(m.group("old")), int(m.group("new"))
            commands.append(Char(int(m.group("at")), font, code, h, v, after, m.group("op") == "put"))
            h = after
            continue
        m = SPECIAL.match(line)
        if m:
            commands.append(Special(int(m.group("at")), m.group("text")))
            continue
        m = RULE.match(line)
        if m:
            r = Rule(int(m.group("at")), int(m.group("height")), int(m.group("width")), h, v, h)
            if m.group("op") == "put":
                commands.append(r)
            elif m.group("new") is not None:
                h = int(m.group("new"))
                commands.append(r._replace(h_after=h))
            else:
                rule = r
            continue
        m = MOTION.match(line)
        if m:
            if m.group("axis") == "h":
                h = int(m.group("new"))
            else:
                v = int(m.group("new"))
    if rule is not None:
        commands.append(rule)
    return Listing(fonts, commands)
