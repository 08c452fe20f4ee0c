# The rules of the tool's options that kestrabyne_embed() checks when
# configuring, where the tool may not exist yet: the tool's build writes
# them into its sources (rules.h), and kestrabyne_embed() reads them here.

# --crc's algorithms, in the order of the tool's table of their parameters.
set(_kestrabyne_crc_names crc32 crc32c crc32-mpeg2 crc32-stm32 crc16-xmodem crc16-ibm3740)
# --compress's algorithms, and the windows deflate takes (--window): zlib
# writes no raw stream with a window under 2^9 bytes.
set(_kestrabyne_compressions lz4 deflate)
set(_kestrabyne_least_window 9)
set(_kestrabyne_most_window 15)
# The most each number may be: --fill's byte, --start's and --end's
# address, --max-size's length (and --pad's, which the image's cap, by
# default the default length, bounds too), --align's power of two.
set(_kestrabyne_most_byte 255)
set(_kestrabyne_most_address 0xFFFFFFFF)
set(_kestrabyne_most_length 0x4000000)
set(_kestrabyne_default_length 0x200000)
set(_kestrabyne_most_align 524288)
# The most a COFF object (Windows) aligns a section to: its headers hold no
# more than 8192, which the assemblers and compilers refuse past.
set(_kestrabyne_most_coff_align 8192)
# A C identifier, as an array name with --header (and NAME) must be: one
# of the first characters, then any of the others.
set(_kestrabyne_identifier_first "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")
set(_kestrabyne_identifier_characters "${_kestrabyne_identifier_first}0123456789")
# The characters of a --section name.
set(_kestrabyne_section_characters "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.$")
# The names Windows keeps for devices in every folder, with any extension;
# COM and LPT take a digit (or a superscript one, two or three).
set(_kestrabyne_devices CON PRN AUX NUL CONIN$ CONOUT$)
set(_kestrabyne_numbered_devices COM LPT)
