# Right label (the start of the tape): 58 x 40 mm, the left one mirrored.
# Sizes and positions in millimetres from the label's top left corner, font
# sizes in points; {SN} is the serial number.
label 58 40
margins 2
font DejaVu Sans
text x=2 y=2 w=54 h=5 size=9 bold align=center: ЗОРВА-ТК
barcode code128 x=2 y=7 w=54 h=15
barcode datamatrix x=2 y=23 size=15
text x=19 y=24 w=37 h=4 size=8 align=right: Зав. №
text x=19 y=28 w=37 h=10 size=18 bold align=right: {SN}
