// The licence notice the settings menu shows.
export const licenceText = `Tarnwick
Copyright © the Tarnwick authors.

This program is provided as is, without warranty of any kind, express or implied. In no event shall the authors be liable for any claim, damages or other liability arising from the use of the program.

Tarnwick is built on these components, each under its own licence:
- libgit2: GPL-2.0 with the linking exception
- libcurl: the curl licence (MIT style)
- nlohmann/json: MIT
- RE2: BSD-3-Clause
- libsodium: ISC
- libsecret, GLib and GIO, GTK 3, WebKitGTK: LGPL-2.1 or later
- Preact and @preact/signals: MIT
- TanStack Virtual: MIT
- Lucide icons: ISC
- Onest and Fira Code fonts: SIL Open Font License 1.1`;
