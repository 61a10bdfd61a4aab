#!/usr/bin/env python3
"""Reads the Exec key of a desktop entry back as a launcher does, by the desktop entry format's
rules, and checks that it starts <program> with no arguments:
    desktop_entry_exec.py <entry> <program>
In order: the string value's escapes (\\s \\n \\t \\r \\\\) are undone; the value is split into
arguments at blanks, where an argument in double quotes may hold anything, with \\", \\`, \\$
and \\\\ for those four characters, and one not quoted may hold no reserved character; then
%% becomes % and any other field code is refused in the program's name."""
import sys

RESERVED = set(' \t\n"\'\\><~|&;$*?#()`')


def string_value(raw):
    out, i = [], 0
    escapes = {'s': ' ', 'n': '\n', 't': '\t', 'r': '\r', '\\': '\\'}
    while i < len(raw):
        if raw[i] == '\\':
            if i + 1 >= len(raw) or raw[i + 1] not in escapes:
                raise ValueError(f'invalid escape at {i} in the string value')
            out.append(escapes[raw[i + 1]])
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return ''.join(out)


def arguments(command):
    args, current, i, started = [], [], 0, False
    while i < len(command):
        c = command[i]
        if c == ' ':
            if started:
                args.append(''.join(current))
            current, started = [], False
            i += 1
        elif c == '"':
            if started:
                raise ValueError('a quote inside an argument')
            i += 1
            while True:
                if i >= len(command):
                    raise ValueError('an unclosed quote')
                c = command[i]
                if c == '"':
                    i += 1
                    break
                if c == '\\':
                    if i + 1 >= len(command) or command[i + 1] not in '"`$\\':
                        raise ValueError(f'a backslash before {command[i + 1:i + 2]!r} in quotes')
                    current.append(command[i + 1])
                    i += 2
                else:
                    current.append(c)
                    i += 1
            started = True
            if i < len(command) and command[i] != ' ':
                raise ValueError('a quoted argument runs on')
        else:
            if c in RESERVED:
                raise ValueError(f'the reserved character {c!r} outside quotes')
            current.append(c)
            started = True
            i += 1
    if started:
        args.append(''.join(current))
    return args


def without_field_codes(argument):
    out, i = [], 0
    while i < len(argument):
        if argument[i] == '%':
            if argument[i + 1:i + 2] != '%':
                raise ValueError(f'the field code {argument[i:i + 2]!r} in the program')
            out.append('%')
            i += 2
        else:
            out.append(argument[i])
            i += 1
    return ''.join(out)


def main():
    entry, program = sys.argv[1], sys.argv[2]
    with open(entry, encoding='utf-8') as f:
        lines = f.read().split('\n')
    group, execs = None, []
    for line in lines:
        if line.startswith('['):
            group = line
        elif group == '[Desktop Entry]' and line.startswith('Exec='):
            execs.append(line[len('Exec='):])
    if len(execs) != 1:
        sys.exit(f'{entry}: {len(execs)} Exec keys')
    try:
        args = [without_field_codes(a) for a in arguments(string_value(execs[0]))]
    except ValueError as error:
        sys.exit(f'{entry}: Exec={execs[0]} does not read back: {error}')
    if args != [program]:
        sys.exit(f'{entry}: Exec={execs[0]} starts {args!r}, not {[program]!r}')
    print(f'Exec={execs[0]} starts {program!r}')


main()
