/* comment */ SELECT a.ID, COUNT(*) FROM T a -- line comment
GROUP BY a.ID HAVING (SUM(x) > (2 * (3 + 4))); ;; DELETE FROM T