# Left label: 58 x 40 mm. Sizes and positions in millimetres from the label's
# top left corner, font sizes in points; {SN} is the serial number.
label 58 40
margins 2
font DejaVu Sans
text x=2 y=2 w=54 h=5 size=9 bold align=center: ЗОРВА-ТК
barcode code128 x=2 y=7 w=54 h=15
text x=2 y=24 w=37 h=4 size=8: Зав. №
text x=2 y=28 w=37 h=10 size=18 bold: {SN}
barcode datamatrix x=41 y=23 size=15
