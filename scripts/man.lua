-- The manual pages' form of docs/vard.md and docs/vardpack.md: section
-- headings in capitals, as man pages have them, and links as their text
-- alone, since a page read in a terminal cannot follow them.
function Header(heading)
  if heading.level == 1 then
    return pandoc.walk_block(heading, {Str = function(word) return pandoc.Str(word.text:upper()) end})
  end
end

function Link(link)
  return link.content
end

-- A table's columns share 70 ens in pandoc's man pages, which with the
-- page's indent and the gaps between columns is wider than a terminal's 78
-- columns: nine tenths of it fits.
function Table(table)
  for _, column in ipairs(table.colspecs) do
    if type(column[2]) == 'number' then column[2] = column[2] * 0.9 end
  end
  return table
end
