# A plain-text document of some 300 pages: 18,600 lines of about 80
# characters (LibreOffice puts some 62 of them on a page).
import random
import sys

random.seed(11)
words = "the view lays out only the pages it shows so a long document opens as fast as a short one".split()
with open(sys.argv[1], "w") as out:
    for number in range(1, 18601):
        line = "%05d " % number + " ".join(random.choice(words) for _ in range(16))
        out.write(line[:80] + "\n")
